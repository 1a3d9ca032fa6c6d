/*
 * Cancellation comes from the run-wide flag; StopIfCancelled turns it into an exception that ends
 * the stage.
 */
#include "workflow/InstallerUi.h"

#include "services/InstallerException.h"
#include "services/RunCancellation.h"

bool IInstallerUi::IsCancelled() const { return IsRunCancelled(); }

void StopIfCancelled(const IInstallerUi& ui)
{
    if (ui.IsCancelled()) ThrowInstallerException(L"The installation was cancelled.");
}
