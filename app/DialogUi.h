// The worker's view of the installer dialog. Each operation is a window message to one of
// the dialog's controls, an event report through the dialog's tracker, or a message box the
// dialog owns, made inside a CDialogUse: once the run has been cancelled, or the dialog is
// gone, none of them touches the dialog.
#pragma once

#include "app/FetchwrightDlg.h"
#include "workflow/InstallerUi.h"

class CDialogUi final : public IInstallerUi {
public:
    explicit CDialogUi(CFetchwrightDlg* dialog) : m_pDialog(dialog) {}

    int ShowMessageBox(LPCWSTR text, LPCWSTR caption, UINT type) override;
    HWND GetSafeHwnd() override;
    bool AskForProxyLogin(HINTERNET request) override;
    void SendEvent(LPCWSTR category, LPCWSTR data = L"") override;
    void ShowControl(DialogControl control) override;
    void SetText(DialogControl label, LPCWSTR text) override;
    void StartProgress(DialogControl bar, int position) override;
    void SetProgress(DialogControl bar, int position) override;
    void Finish(WorkerOutcome outcome) override;

private:
    CWnd& Control(DialogControl control) const;
    CProgressCtrl& Bar(DialogControl bar) const;

    CFetchwrightDlg* m_pDialog;
};
