// A prerequisite's package downloaded as the installer downloads it (through the system's
// proxy setting, from a loopback server), so that Install finds it held in its private folder.
#pragma once

#include "prerequisites/Prerequisite.h"

#include <string>

// Serves body (by default the prerequisite's own fake package) at its URL and calls Download;
// its result.
bool DownloadServedPackage(CPrerequisite& prerequisite, const std::string* body = nullptr);
