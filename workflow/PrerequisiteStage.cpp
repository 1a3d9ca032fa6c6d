/*
 * Runs the prerequisite stage as three passes over one owned list. KeepMissing narrows the list to
 * what IsInstalled reports absent, DownloadAll fetches each remaining package, and InstallAll runs
 * the installers in the same order. Each pass shows its own label and bar and advances the bar by
 * DonePosition after each item. Progress callbacks are set on a prerequisite only around its
 * Download or Install call and cleared right after, so no prerequisite keeps a pointer to the
 * stage's context. A failure throws with the prerequisite's last error, and a restart request ends
 * the stage early.
 */
#include "workflow/PrerequisiteStage.h"

#include "prerequisites/MsIePrerequisite.h"
#include "prerequisites/Net4ClientPrerequisite.h"
#include "prerequisites/WindowsInstallerPrerequisite.h"
#include "services/InstallerException.h"
#include "services/StringIds.h"
#include "workflow/Elevation.h"
#include "workflow/ProgressReporters.h"

#include <cmath>

namespace {

// The share of a bar done after position i (0-based) of n, rounded up.
int DonePosition(size_t i, size_t n) { return static_cast<int>(std::ceil((i + 1) * 100.0 / n)); }

// Fills the format with the 1-based position and the count, so the second of three items passes 2
// and 3.
void SetLabel(IInstallerUi& ui, DialogControl label, UINT format, size_t i, size_t n)
{
    CString text;
    text.Format(format, static_cast<int>(i + 1), static_cast<int>(n));
    ui.SetText(label, text);
}

// Checks each prerequisite and keeps only the missing ones, in their order.
void KeepMissing(IInstallerUi& ui, PrerequisiteList& prerequisites)
{
    ui.ShowControl(DialogControl::CheckText);
    ui.StartProgress(DialogControl::CheckProgress, 0);
    const size_t n = prerequisites.size();
    PrerequisiteList missing;
    for (size_t i = 0; i < n; ++i) {
        CPrerequisite& prerequisite = *prerequisites[i];
        SetLabel(ui, DialogControl::CheckText, IDS_CHECKING_PREREQUISITES, i, n);
        ui.SendEvent(L"Checking prerequisite", prerequisite.m_strName);
        if (prerequisite.IsInstalled()) {
            ui.SendEvent(L"Prerequisite is already installed", prerequisite.m_strName);
        } else {
            ui.SendEvent(L"Prerequisite requires installation", prerequisite.m_strName);
            // The unique_ptr moves into missing and leaves a null slot in prerequisites. No slot
            // is read again, because the whole list is replaced at the end.
            missing.push_back(std::move(prerequisites[i]));
        }
        // DonePosition rounds up: with n = 3 the bar reads 34, 67 and 100, and the last item lands
        // on 100 because n × 100 / n is exactly 100.
        ui.SetProgress(DialogControl::CheckProgress, DonePosition(i, n));
    }
    prerequisites = std::move(missing);
}

// Every package arrives before the first installer runs.
void DownloadAll(IInstallerUi& ui, PrerequisiteList& prerequisites)
{
    ui.ShowControl(DialogControl::PrereqDownloadText);
    ui.StartProgress(DialogControl::PrereqDownloadProgress, 0);
    const size_t n = prerequisites.size();
    for (size_t i = 0; i < n; ++i) {
        CPrerequisite& prerequisite = *prerequisites[i];
        SetLabel(ui, DialogControl::PrereqDownloadText, IDS_DOWNLOADING_PREREQUISITES, i, n);
        ui.SendEvent(L"Downloading prerequisite", prerequisite.m_strName);
        // The context lives only for this iteration. That is why the callback and its parameter
        // are cleared as soon as Download returns.
        PrereqDownloadProgressContext progress{&ui, static_cast<int>(n), static_cast<int>(i)};
        prerequisite.m_pfnDownloadProgress = PrereqDownloadProgressAdapter;
        prerequisite.m_pDownloadProgressParam = &progress;
        const bool downloaded = prerequisite.Download();
        prerequisite.m_pfnDownloadProgress = nullptr;
        prerequisite.m_pDownloadProgressParam = nullptr;
        if (!downloaded) {
            ui.SendEvent(L"Prerequisite download failed", prerequisite.m_strName);
            // Downloads stop at the first failure, before any installer has run, and the stage
            // throws with the prerequisite's own message.
            ThrowInstallerException(prerequisite.m_strLastError);
        }
        ui.SendEvent(L"Prerequisite download succeeded", prerequisite.m_strName);
        ui.SetProgress(DialogControl::PrereqDownloadProgress, DonePosition(i, n));
    }
}

// False when an installer asked for a restart: the stage stops there, since the computer may
// be restarting.
bool InstallAll(IInstallerUi& ui, PrerequisiteList& prerequisites)
{
    ui.ShowControl(DialogControl::PrereqInstallText);
    ui.StartProgress(DialogControl::PrereqInstallProgress, 0);
    const size_t n = prerequisites.size();
    // Read by the .NET Framework's polling thread, which ends before its Install returns.
    PrereqInstallProgressContext progress{static_cast<int>(n), 0, &ui};
    for (size_t i = 0; i < n; ++i) {
        CPrerequisite& prerequisite = *prerequisites[i];
        SetLabel(ui, DialogControl::PrereqInstallText, IDS_INSTALLING_PREREQUISITES, i, n);
        ui.SendEvent(L"Installing prerequisite", prerequisite.m_strName);
        // One context serves every installation and only nIndex moves, so the callback places each
        // percent within the current prerequisite's share of the bar.
        progress.nIndex = static_cast<int>(i);
        prerequisite.m_pfnInstallProgress = PrereqInstallProgress;
        prerequisite.m_pInstallProgressParam = &progress;
        const PrerequisiteInstallResult result = prerequisite.Install();
        prerequisite.m_pfnInstallProgress = nullptr;
        prerequisite.m_pInstallProgressParam = nullptr;
        if (result == PrerequisiteInstallResult::RestartRequired) {
            // Prerequisites after this one are neither installed nor reported, and the caller
            // receives RestartPending.
            HandleRestartRequest(ui);
            return false;
        }
        if (result == PrerequisiteInstallResult::Failed) {
            ui.SendEvent(L"Prerequisite installation failed", prerequisite.m_strLastError);
            ThrowInstallerException(prerequisite.m_strLastError);
        }
        ui.SendEvent(L"Prerequisite installation succeeded", prerequisite.m_strName);
        ui.SetProgress(DialogControl::PrereqInstallProgress, DonePosition(i, n));
    }
    return true;
}

}  // namespace

PrerequisiteList MakePrerequisites(const CString& windowsDescription, IInstallerUi& ui)
{
    PrerequisiteList prerequisites;
    // Each prerequisite is given a pointer to ui, so the interface must outlive the returned list.
    // The order of these pushes is the order of checking, downloading and installing.
    prerequisites.push_back(std::make_unique<CWindowsInstaller31Prerequisite>(windowsDescription, &ui));
    prerequisites.push_back(std::make_unique<CMsIePrerequisite>(windowsDescription, &ui));
    prerequisites.push_back(std::make_unique<CNet4CPrerequisite>(windowsDescription, &ui));
    return prerequisites;
}

PrerequisiteStageResult RunPrerequisiteStage(IInstallerUi& ui, int versionCode, const CString& windowsDescription)
{
    return RunPrerequisiteStage(ui, versionCode, MakePrerequisites(windowsDescription, ui));
}

PrerequisiteStageResult RunPrerequisiteStage(IInstallerUi& ui, int versionCode, PrerequisiteList prerequisites)
{
    // An empty list settles at once, without showing any control.
    if (prerequisites.empty()) {
        ui.SendEvent(L"No prerequisites are required");
        return PrerequisiteStageResult::Settled;
    }
    KeepMissing(ui, prerequisites);
    if (prerequisites.empty()) {
        ui.SendEvent(L"All prerequisites are already installed");
        return PrerequisiteStageResult::Settled;
    }
    // Elevation is asked for only after the check has found something missing, so a computer that
    // already has everything is never asked for administrator rights.
    if (EnsureAdministrator(ui, versionCode) == AdministratorCheck::Stop) return PrerequisiteStageResult::Stopped;
    // All downloads finish before InstallAll starts, and a download failure throws out of the
    // stage.
    DownloadAll(ui, prerequisites);
    if (!InstallAll(ui, prerequisites)) return PrerequisiteStageResult::RestartPending;
    return PrerequisiteStageResult::Settled;
}
