// The stage between the root certificate and the application: the three prerequisites the
// application needs are checked, and the missing ones downloaded (all of them first) and
// installed, with administrator rights and restart handling.
#pragma once

#include "framework/String.h"
#include "prerequisites/Prerequisite.h"
#include "workflow/InstallerUi.h"

#include <memory>
#include <vector>

enum class PrerequisiteStageResult {
    Settled,          // nothing left to install, or everything installed without a restart
    Stopped,          // the installer is restarting elevated, or the user lacks the rights
    RestartPending,   // an installer asked for a restart of the computer
};

using PrerequisiteList = std::vector<std::unique_ptr<CPrerequisite>>;

// The built-in prerequisites, in the order they are handled: Windows Installer 3.1, Internet
// Explorer, the .NET Framework 4 Client Profile.
PrerequisiteList MakePrerequisites(const CString& windowsDescription, IInstallerUi& ui);

// Runs the stage with the built-in prerequisites. Throws CInstallerException with the
// prerequisite's own message when a download or an installation fails.
PrerequisiteStageResult RunPrerequisiteStage(IInstallerUi& ui, int versionCode, const CString& windowsDescription);

// The stage over any list of prerequisites, which it takes over.
PrerequisiteStageResult RunPrerequisiteStage(IInstallerUi& ui, int versionCode, PrerequisiteList prerequisites);
