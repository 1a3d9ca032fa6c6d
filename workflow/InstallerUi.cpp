#include "workflow/InstallerUi.h"

#include "services/RunCancellation.h"

bool IInstallerUi::IsCancelled() const { return IsRunCancelled(); }
