// The built-in server addresses, as the release was configured (CMake cache variables
// FETCHWRIGHT_DOWNLOAD_URL, FETCHWRIGHT_MICROSOFT_URL and FETCHWRIGHT_EVENTS_URL). Defined in
// one translation unit of their own, so that a build of the installer for other servers (the
// tests' HTTPS one) differs from the release in that unit alone.
#pragma once

// The maker's download server: "http://" or "https://" and the host (and a port, if any),
// without a closing slash. Paths such as "/software/..." follow it.
extern const wchar_t kDownloadServerUrl[];
// Microsoft's download server, in the same form (the .NET Framework package).
extern const wchar_t kMicrosoftServerUrl[];
// The event-tracking web service: its whole URL.
extern const wchar_t kEventsServiceUrl[];
