// Resource identifiers of the installer executable: the application's own (icon, dialog and
// its controls), used by app/ alone, and the string table's, which every layer may use.
#pragma once

#include "services/StringIds.h"

#define IDR_MAINFRAME                   1
#define IDD_FETCHWRIGHT_DIALOG          102

#define IDC_CHECK_PROGRESS              1000
#define IDC_PREREQ_DOWNLOAD_PROGRESS    1001
#define IDC_PREREQ_INSTALL_PROGRESS     1002
#define IDC_CHECK_TEXT                  1003
#define IDC_PREREQ_DOWNLOAD_TEXT        1004
#define IDC_PREREQ_INSTALL_TEXT         1005
#define IDC_APP_DOWNLOAD_TEXT           1006
#define IDC_APP_DOWNLOAD_PROGRESS       1007
