// Administrator rights before any prerequisite is installed, and the restart a prerequisite
// installer may ask for.
#pragma once

#include "workflow/InstallerUi.h"

enum class AdministratorCheck {
    Proceed,   // the user is an administrator
    Stop,      // the installer is restarting elevated, or the user was told to sign in as one
};

// Proceeds for an administrator. On Windows Vista and later (versionCode 60 and up) a user
// whose administrator rights are filtered by user account control gets the elevation prompt
// and an elevated new instance; anyone else is told that administrator rights are needed.
// Throws CInstallerException when the rights cannot be tested or the restart fails.
AdministratorCheck EnsureAdministrator(IInstallerUi& ui, int versionCode);

// True when the process token has a linked token (elevation type full or limited); false for
// the default type and on any failure.
bool HasLinkedToken();

// Registers the installer to run once at the next sign-in, asks the user whether to restart
// the computer now and starts the restart when the user agrees. Reports every step; never
// throws. Does nothing once the run has been cancelled.
void HandleRestartRequest(IInstallerUi& ui);
