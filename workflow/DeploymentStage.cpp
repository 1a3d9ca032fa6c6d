#include "workflow/DeploymentStage.h"

#include "framework/Handle.h"
#include "framework/Internet.h"
#include "services/HttpDownload.h"
#include "services/InstallerException.h"
#include "services/ParallelDownloads.h"
#include "services/PathsAndUrls.h"
#include "services/ProductNames.h"
#include "services/ServerAddresses.h"
#include "workflow/DeploymentPlan.h"
#include "workflow/ManifestDownload.h"
#include "workflow/ManifestPaths.h"
#include "workflow/ProgressReporters.h"

#include <shellapi.h>

#include <atomic>
#include <memory>

namespace {

const wchar_t kDeploymentPath[] = L"/software/lantern-rise/clickonce/KelvaraLanternRise.application";

void PrepareDialog(IInstallerUi& ui)
{
    ui.ShowControl(DialogControl::AppDownloadProgress);
    ui.ShowControl(DialogControl::PrereqDownloadText);
    ui.StartProgress(DialogControl::PrereqDownloadProgress, 100);
    ui.ShowControl(DialogControl::PrereqInstallText);
    ui.StartProgress(DialogControl::PrereqInstallProgress, 100);
    CString label;
    label.Format(L"Downloading %s", kProductName);
    ui.SetText(DialogControl::AppDownloadText, label);
    ui.ShowControl(DialogControl::AppDownloadText);
    ui.StartProgress(DialogControl::AppDownloadProgress, 0);
}

// The bar moves forward only: an attempt that starts again does not take it back.
struct AppBarProgress {
    AppDownloadProgressContext context;
    std::atomic<int> shown{-1};
};

void OnBatchProgress(uint64_t received, void* param)
{
    auto* progress = static_cast<AppBarProgress*>(param);
    const int position = AppDownloadPosition(received, progress->context.nCompletedBytes, progress->context.nTotalBytes);
    int shown = progress->shown.load();
    while (position > shown) {
        if (progress->shown.compare_exchange_weak(shown, position)) {
            progress->context.pUi->SetProgress(DialogControl::AppDownloadProgress, position);
            return;
        }
    }
}

// Every listed file, several at a time; a file the user gave up stops the installation
// with its name.
void DownloadApplicationFiles(IInstallerUi& ui, CInternetSession& session, const DeploymentPlan& plan,
                              const CString& mirrorFolder, AppBarProgress& progress)
{
    CArray<FileToDownload> files;
    for (INT_PTR i = 0; i < plan.files.GetSize(); ++i)
        files.Add(FileToDownload{plan.files[i].url, mirrorFolder + plan.files[i].localPath});

    const BatchOutcome outcome = DownloadFilesSideBySide(session, files, ui, OnBatchProgress, &progress);
    if (outcome.complete) return;
    StopIfCancelled(ui);
    CString message;
    message.Format(L"Can not download file required to install %s %s. Check your Internet connection and try again. "
                   L"Contact support if you need help.",
                   kCompanyName, kProductName);
    if (outcome.givenUpFailure.toldToUser) message += L" " + outcome.givenUpFailure.text;
    if (outcome.givenUp >= 0) message.AppendFormat(L" File name: %s", plan.files[outcome.givenUp].name.GetString());
    ThrowInstallerException(message);
}

void MakeFolders(const DeploymentPlan& plan, const CString& mirrorFolder)
{
    for (INT_PTR i = 0; i < plan.folders.GetSize(); ++i) CreateFolderPath(mirrorFolder + plan.folders[i]);
}

WorkerOutcome LaunchClickOnce(IInstallerUi& ui, const CString& mirrorFolder, const CString& localName)
{
    if (ui.IsCancelled()) return WorkerOutcome::Cancelled;
    SHELLEXECUTEINFOW execute = {};
    execute.cbSize = sizeof(execute);
    execute.fMask = SEE_MASK_NOCLOSEPROCESS;
    execute.hwnd = ui.GetSafeHwnd();
    execute.lpVerb = L"open";
    execute.lpFile = localName;
    execute.lpDirectory = mirrorFolder;
    execute.nShow = SW_SHOW;
    if (!::ShellExecuteExW(&execute)) {
        CString code;
        code.Format(L"Error code: %d", static_cast<int>(reinterpret_cast<INT_PTR>(execute.hInstApp)));
        ui.SendEvent(L"Can not execute ClickOnce manifest", code);
        ThrowInstallerException(L"Can not execute ClickOnce manifest. Contact support.");
    }
    if (!execute.hProcess) {
        ui.SendEvent(L"ClickOnce installer executed", L"Status: unknown");
        return WorkerOutcome::Succeeded;
    }

    const CHandle process(execute.hProcess);
    ::WaitForSingleObject(process, INFINITE);
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process, &exitCode);
    if (exitCode == 0) {
        ui.SendEvent(L"ClickOnce installer executed", L"Status: success");
        return WorkerOutcome::Succeeded;
    }
    CString status;
    status.Format(L"Status: error code: %d", static_cast<int>(exitCode));
    ui.SendEvent(L"ClickOnce installer executed", status);
    return WorkerOutcome::Failed;
}

}  // namespace

WorkerOutcome RunDeploymentStage(IInstallerUi& ui)
{
    StopIfCancelled(ui);
    ui.SendEvent(L"ClickOnce Installation Started");

    CString mirrorFolder;
    GetUniqueTempFolderPath(mirrorFolder);
    CreateFolderPath(mirrorFolder);
    ::SetCurrentDirectoryW(mirrorFolder);
    PrepareDialog(ui);

    CString agent;
    agent.Format(L"%s Installer", kProductName);
    auto session = std::make_unique<CInternetSession>(agent, 1, PRE_CONFIG_INTERNET_ACCESS);

    const CString deploymentUrl = CString(kDownloadServerUrl) + kDeploymentPath;
    DeploymentPlan plan;
    StartDeploymentPlan(deploymentUrl, plan);
    const CString deploymentManifest = mirrorFolder + plan.deploymentManifestName;
    DownloadManifest(ui, *session, deploymentUrl, deploymentManifest,
                     L"%s %s application manifest downloading failed. Check your Internet connection and try "
                     L"again. Contact support if you need help.",
                     kDeploymentManifestParseFailure, L"application manifest");
    ui.SendEvent(L"Application manifest downloaded");

    PlanFromDeploymentManifest(deploymentManifest, plan);
    ui.SendEvent(L"Application manifest parsed");

    // The version folder becomes the current folder, and the engine finds the deployment
    // manifest beside the application manifest as well.
    const CString versionFolder = mirrorFolder + plan.versionFolder;
    RequireFittingPath(mirrorFolder, plan.versionFolder + plan.appManifestName);
    RequireFittingPath(mirrorFolder, plan.versionFolder + plan.deploymentManifestName);
    StopIfCancelled(ui);
    MakeFolders(plan, mirrorFolder);
    ::SetCurrentDirectoryW(versionFolder);
    ::CopyFileW(deploymentManifest, versionFolder + plan.deploymentManifestName, TRUE);

    const CString appManifest = versionFolder + plan.appManifestName;
    DownloadManifest(ui, *session, plan.appManifestUrl, appManifest,
                     L"%s %s executable manifest downloading failed. Check your Internet connection and try "
                     L"again. Contact support if you need help.",
                     kApplicationManifestParseFailure, L"executable manifest");
    ui.SendEvent(L"Executable manifest downloaded");

    // The two manifests are done before the first file, and count towards the total.
    const uint64_t manifestBytes = GetFileLength(deploymentManifest) + GetFileLength(appManifest);
    PlanFromApplicationManifest(appManifest, plan);
    for (INT_PTR i = 0; i < plan.files.GetSize(); ++i) RequireFittingPath(mirrorFolder, plan.files[i].localPath);
    ui.SendEvent(L"Executable manifest parsed");
    StopIfCancelled(ui);

    MakeFolders(plan, mirrorFolder);   // the listed files' own folders
    AppBarProgress progress{{manifestBytes + plan.announcedBytes, manifestBytes, &ui}};
    OnBatchProgress(0, &progress);
    DownloadApplicationFiles(ui, *session, plan, mirrorFolder, progress);
    ui.SendEvent(L"Application files downloaded");
    session.reset();

    return LaunchClickOnce(ui, mirrorFolder, plan.deploymentManifestName);
}
