#include "services/AdministratorRights.h"

#include "platform/Platform.h"

#include <vector>

AdministratorsMembership CheckAdministratorsMembership()
{
    std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (!Platform().CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid.data(), &size))
        return AdministratorsMembership::NoSid;
    BOOL isMember = FALSE;
    if (!Platform().CheckTokenMembership(sid.data(), &isMember)) return AdministratorsMembership::CheckFailed;
    return isMember ? AdministratorsMembership::Member : AdministratorsMembership::NotMember;
}

bool RunsElevated() { return CheckAdministratorsMembership() != AdministratorsMembership::NotMember; }
