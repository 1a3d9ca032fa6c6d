// The first stage: name the running Windows, report it and the memory, and refuse computers
// older than Windows XP or with less than 400 MiB.
#pragma once

#include "framework/String.h"
#include "workflow/InstallerUi.h"

// Gives back the version code (major × 10 + minor) and the description sent as
// "Windows Version"; throws CInstallerException when the computer is refused.
void CheckSystemRequirements(IInstallerUi& ui, int& versionCode, CString& description);
