// Whether the installer runs with an administrator's full rights: elevated under user account
// control, or an administrator on a Windows without it (XP, or with user account control
// off). Asked through the platform seam, so that tests decide.
#pragma once

enum class AdministratorsMembership {
    Member,
    NotMember,
    NoSid,         // the Administrators group's SID could not be made
    CheckFailed,   // the token's membership could not be checked
};

// Whether the process token counts as a member of the Administrators group; a token that user
// account control filters does not.
AdministratorsMembership CheckAdministratorsMembership();

// True when the process runs with an administrator's rights, and so must trust nothing that a
// program of the user can change. A check that cannot be made counts as elevated: that is the
// careful side.
bool RunsElevated();
