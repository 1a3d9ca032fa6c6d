// The maker's root certification authority certificate in the current user's trusted roots.
#pragma once

#include "services/OwnerWindow.h"

// Downloads the certificate and adds it to the current user's "ROOT" store unless the same
// certificate (by its SHA-1 thumbprint) is there already, telling the user first in a box of
// the owner window. True when it is present afterwards; false on any failure. Never throws.
bool InstallRootCertificate(IOwnerWindow& owner);
