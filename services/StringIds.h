// Ids of the installer's string table (res/Fetchwright.rc), for every layer that loads one of
// its texts. The application's own resource ids (dialog, controls, icon) are in res/resource.h.
#pragma once

#define IDS_INSTALLER_AGENT_FORMAT      129
#define IDS_CHECKING_PREREQUISITES      130
#define IDS_DOWNLOADING_PREREQUISITES   131
#define IDS_PREREQUISITE_FAILED_CODE    132
#define IDS_PREREQUISITE_CANNOT_RUN     133
#define IDS_INSTALLING_PREREQUISITES    134
#define IDS_WINDOW_TITLE_FORMAT         135
