/*
 * Defines the configured server addresses as wide-string arrays for other units.
 */
#include "services/ServerAddresses.h"

#include "BuiltInAddresses.h"

const wchar_t kDownloadServerUrl[] = FETCHWRIGHT_DOWNLOAD_URL;
const wchar_t kMicrosoftServerUrl[] = FETCHWRIGHT_MICROSOFT_URL;
const wchar_t kEventsServiceUrl[] = FETCHWRIGHT_EVENTS_URL;
