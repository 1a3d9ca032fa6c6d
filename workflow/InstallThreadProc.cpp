#include "workflow/InstallThreadProc.h"

#include "framework/Exception.h"
#include "framework/WinApp.h"
#include "services/CurrentFailure.h"
#include "services/RootCertificate.h"
#include "workflow/ComApartment.h"
#include "workflow/DeploymentStage.h"
#include "workflow/InstallerUi.h"
#include "workflow/PrerequisiteStage.h"
#include "workflow/SystemRequirements.h"

#include <memory>

namespace {

// The one failure handler: the user sees the message, then the service gets it as
// "Exception". After Cancel nothing of this happens.
WorkerOutcome ReportFailure(IInstallerUi& ui, CExceptionPtr failure)
{
    if (ui.IsCancelled()) return WorkerOutcome::Cancelled;
    const CString message = failure->GetReportedMessage();
    failure.reset();
    // The framework's failure box: an exclamation mark, and the executable's name as caption.
    ui.ShowMessageBox(message, AfxGetAppName(), MB_OK | MB_ICONEXCLAMATION);
    ui.SendEvent(L"Exception", message);
    return WorkerOutcome::Failed;
}

WorkerOutcome RunInstallation(IInstallerUi& ui)
{
    const CComApartment com;

    int versionCode = 0;
    CString windowsDescription;
    CheckSystemRequirements(ui, versionCode, windowsDescription);

    // The certificate is for the user's security, not for the installation: a failure is
    // reported and the installation goes on.
    if (InstallRootCertificate(ui))
        ui.SendEvent(L"Certificate installation succeeded");
    else
        ui.SendEvent(L"Certificate installation failed");

    switch (RunPrerequisiteStage(ui, versionCode, windowsDescription)) {
    case PrerequisiteStageResult::Settled: return RunDeploymentStage(ui);
    case PrerequisiteStageResult::Stopped: return WorkerOutcome::Stopped;
    case PrerequisiteStageResult::RestartPending: break;
    }
    return WorkerOutcome::RestartPending;
}

}  // namespace

UINT InstallThreadProc(LPVOID parameter)
{
    const std::unique_ptr<IInstallerUi> ui(static_cast<IInstallerUi*>(parameter));
    WorkerOutcome outcome = WorkerOutcome::Failed;
    CExceptionPtr failure;
    try {
        outcome = RunInstallation(*ui);
    } catch (...) {
        // Whatever its type: a failure of the framework, of a step, of memory or of the code.
        failure = TakeCurrentFailure();
    }
    if (failure) {
        try {
            outcome = ReportFailure(*ui, std::move(failure));
        } catch (...) {   // not even the report could be made (no memory left): the run still ends
            TakeCurrentFailure();
            outcome = WorkerOutcome::Failed;
        }
    }
    if (ui->IsCancelled()) outcome = WorkerOutcome::Cancelled;
    ui->Finish(outcome);
    return 0;
}
