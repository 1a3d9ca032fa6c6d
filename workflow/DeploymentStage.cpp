/*
 * Mirrors a ClickOnce deployment into a private mirror folder, then hands the local deployment
 * manifest to the engine. The plan is filled in two steps, one for each manifest. Each manifest is
 * downloaded, parsed, has its paths checked and only then is written, so nothing a manifest names
 * is written before all of its paths are checked. The listed files are then downloaded in parallel
 * into folders made beforehand. One AppBarProgress is shared by all download threads, and the
 * internet session is released before the launch.
 */
#include "workflow/DeploymentStage.h"

#include "framework/File.h"
#include "framework/Internet.h"
#include "services/InstallerException.h"
#include "services/ParallelDownloads.h"
#include "services/PathsAndUrls.h"
#include "services/PrivateFolder.h"
#include "services/ProductNames.h"
#include "services/ServerAddresses.h"
#include "workflow/DeploymentPlan.h"
#include "workflow/EngineLaunch.h"
#include "workflow/ManifestDownload.h"
#include "workflow/ManifestPaths.h"
#include "workflow/ProgressReporters.h"

#include <atomic>
#include <memory>

namespace {

const wchar_t kDeploymentPath[] = L"/software/lantern-rise/clickonce/KelvaraLanternRise.application";

// The prerequisite bars start at 100, shown as finished stages, while the application bar starts
// at 0.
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

// The bar moves forward only: the download threads report their running totals in no fixed
// order.
struct AppBarProgress {
    AppDownloadProgressContext context;
    // Starts at -1 so that the first report, even one at position 0, passes the check and is
    // shown.
    std::atomic<int> shown{-1};
};

// When compare_exchange_weak fails, it loads the current value into shown, and the loop then stops
// if another thread has already shown this position or a later one. If thread A has shown 40 and
// thread B then reports 35, B never enters the loop. A spurious failure only repeats the loop.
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
void DownloadApplicationFiles(IInstallerUi& ui, CInternetSession& session, CPrivateFolder& mirror,
                              const DeploymentPlan& plan, AppBarProgress& progress)
{
    // Indexes match plan.files one to one, so the returned givenUp index can look up the file's
    // name in the plan.
    CArray<FileToDownload> files;
    for (INT_PTR i = 0; i < plan.files.GetSize(); ++i)
        files.Add(FileToDownload{plan.files[i].url, plan.files[i].localPath, plan.files[i].digest});

    const BatchOutcome outcome = DownloadFilesSideBySide(session, mirror, files, ui, OnBatchProgress, &progress);
    if (outcome.complete) return;
    // A batch that ended because the user cancelled throws the cancellation failure, which nobody
    // is shown, instead of the download message.
    StopIfCancelled(ui);
    CString message;
    message.Format(L"Can not download file required to install %s %s. Check your Internet connection and try again. "
                   L"Contact support if you need help.",
                   kCompanyName, kProductName);
    if (outcome.givenUpFailure.toldToUser) message += L" " + outcome.givenUpFailure.text;
    // givenUp is negative when no single file was given up.
    if (outcome.givenUp >= 0) message.AppendFormat(L" File name: %s", plan.files[outcome.givenUp].name.GetString());
    ThrowInstallerException(message);
}

void MakeFolders(CPrivateFolder& mirror, const DeploymentPlan& plan)
{
    // Outer folders come first, so each folder's parent exists when it is made.
    for (INT_PTR i = 0; i < plan.folders.GetSize(); ++i) mirror.CreateFolder(plan.folders[i]);
}

// A new file of the mirror with these bytes.
void WriteNewFile(CPrivateFolder& mirror, const CString& relativePath, const CByteArray& bytes)
{
    CFile file;
    // GetPath() is joined directly to the relative path, so it ends in a separator. The full path
    // goes to the CFile for its messages.
    file.Attach(mirror.CreateNewFile(relativePath), mirror.GetPath() + relativePath);
    // A manifest of zero bytes leaves an empty file, with no Write call.
    if (!bytes.IsEmpty()) file.Write(bytes.GetData(), static_cast<UINT>(bytes.GetSize()));
    file.Close();
}

}  // namespace

WorkerOutcome RunDeploymentStage(IInstallerUi& ui)
{
    StopIfCancelled(ui);
    ui.SendEvent(L"ClickOnce Installation Started");

    CPrivateFolder mirror(PrivateFolderUse::Mirror);
    const CString& mirrorFolder = mirror.GetPath();
    PrepareDialog(ui);

    CString agent;
    agent.Format(L"%s Installer", kProductName);
    // Held by unique_ptr so that it can be released at a chosen point, before the engine runs.
    auto session = std::make_unique<CInternetSession>(agent, 1, PRE_CONFIG_INTERNET_ACCESS);

    // Each manifest is read and its paths checked before anything of it is written.
    const CString deploymentUrl = CString(kDownloadServerUrl) + kDeploymentPath;
    DeploymentPlan plan;
    StartDeploymentPlan(deploymentUrl, plan);
    CByteArray deploymentManifest;
    DownloadManifest(ui, *session, deploymentUrl, deploymentManifest,
                     L"%s %s application manifest downloading failed. Check your Internet connection and try "
                     L"again. Contact support if you need help.",
                     kDeploymentManifestParseFailure, L"application manifest");
    ui.SendEvent(L"Application manifest downloaded");

    PlanFromDeploymentManifest(deploymentManifest, plan);
    // Both paths the version folder will hold are checked before anything is written.
    RequireFittingPath(mirrorFolder, plan.versionFolder + plan.appManifestName);
    RequireFittingPath(mirrorFolder, plan.versionFolder + plan.deploymentManifestName);
    StopIfCancelled(ui);
    // Written at the mirror's root; this is the path handed to the engine at the end.
    WriteNewFile(mirror, plan.deploymentManifestName, deploymentManifest);
    ui.SendEvent(L"Application manifest parsed");

    // The engine finds the deployment manifest beside the application manifest as well (when
    // they share a name, the application manifest has the place).
    MakeFolders(mirror, plan);
    // If the version folder is empty, the root copy already lies beside the application manifest.
    // If the names match in any case, that place belongs to the application manifest. Example:
    // "v1\", "app.manifest" and "x.application" write "v1\x.application".
    if (!plan.versionFolder.IsEmpty() && plan.appManifestName.CompareNoCase(plan.deploymentManifestName) != 0)
        WriteNewFile(mirror, plan.versionFolder + plan.deploymentManifestName, deploymentManifest);

    CByteArray appManifest;
    // The hash listed in the deployment manifest is passed on, so the download checks the
    // application manifest against it.
    DownloadManifest(ui, *session, plan.appManifestUrl, appManifest,
                     L"%s %s executable manifest downloading failed. Check your Internet connection and try "
                     L"again. Contact support if you need help.",
                     kApplicationManifestParseFailure, L"executable manifest", &plan.appManifestDigest);
    ui.SendEvent(L"Executable manifest downloaded");

    PlanFromApplicationManifest(appManifest, plan);
    // Every file's local path is checked before the application manifest or any file is written.
    for (INT_PTR i = 0; i < plan.files.GetSize(); ++i) RequireFittingPath(mirrorFolder, plan.files[i].localPath);
    StopIfCancelled(ui);
    WriteNewFile(mirror, plan.versionFolder + plan.appManifestName, appManifest);
    ui.SendEvent(L"Executable manifest parsed");

    // The two manifests are done before the first file, and count towards the total.
    const auto manifestBytes = static_cast<uint64_t>(deploymentManifest.GetSize() + appManifest.GetSize());
    // A second pass, for the folders the application manifest added to the plan.
    MakeFolders(mirror, plan);   // the listed files' own folders
    // Manifests of 2,000 and 8,000 bytes with 990,000 announced bytes give a total of 1,000,000,
    // with 10,000 already completed.
    AppBarProgress progress{{manifestBytes + plan.announcedBytes, manifestBytes, &ui}};
    // Moves the bar from -1 to the manifests' share before any file arrives.
    OnBatchProgress(0, &progress);
    DownloadApplicationFiles(ui, *session, mirror, plan, progress);
    ui.SendEvent(L"Application files downloaded");
    // Closes the session before the engine starts, since the launch waits for the engine to exit.
    session.reset();

    // The mirror's folders stay held until the engine is done with them.
    return LaunchClickOnce(ui, mirrorFolder + plan.deploymentManifestName,
                           mirrorFolder.Left(mirrorFolder.GetLength() - 1));
}
