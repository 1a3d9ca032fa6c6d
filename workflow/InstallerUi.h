// What the worker thread and its stages do to the installer dialog, and how a run ends. The
// application implements it over the real dialog; every operation is a window message handled
// on the dialog's thread or an event report, and once the run has been cancelled (or the
// dialog is gone) none of them does anything.
#pragma once

#include "framework/Afx.h"
#include "services/OwnerWindow.h"

// The dialog's four stages, each a label over a progress bar.
enum class DialogControl {
    CheckText,
    CheckProgress,
    PrereqDownloadText,
    PrereqDownloadProgress,
    PrereqInstallText,
    PrereqInstallProgress,
    AppDownloadText,
    AppDownloadProgress,
};

// How the worker's run ended; the dialog ends accordingly, in one place.
enum class WorkerOutcome {
    Succeeded,        // the ClickOnce engine reported success (or started no process)
    Failed,           // a step failed, or the engine reported an error
    Cancelled,        // the user pressed Cancel; the dialog has ended already
    Stopped,          // the installer is restarting with administrator rights, or the user lacks them
    RestartPending,   // a prerequisite asked for a restart of the computer
};

class IInstallerUi : public IOwnerWindow {
public:
    bool IsCancelled() const;

    // Reports an event; a failed report is lost without a trace.
    virtual void SendEvent(LPCWSTR category, LPCWSTR data = L"") = 0;
    virtual void ShowControl(DialogControl control) = 0;
    virtual void SetText(DialogControl label, LPCWSTR text) = 0;
    // Range 0 to 100, the position, and shown.
    virtual void StartProgress(DialogControl bar, int position) = 0;
    virtual void SetProgress(DialogControl bar, int position) = 0;
    // Ends the dialog: IDOK when the run succeeded, IDCANCEL otherwise.
    virtual void Finish(WorkerOutcome outcome) = 0;
};

// Once the user has cancelled, the stages write, start and ask nothing more: this ends the
// stage there (with a failure that nobody is shown, since the run is cancelled).
void StopIfCancelled(const IInstallerUi& ui);
