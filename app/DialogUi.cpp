#include "app/DialogUi.h"

#include "platform/Platform.h"
#include "services/RunCancellation.h"

int CDialogUi::ShowMessageBox(LPCWSTR text, LPCWSTR caption, UINT type)
{
    if (CDialogUse use{}) return Platform().ShowMessageBox(m_pDialog->m_hWnd, text, caption, type);
    return IDCANCEL;
}

HWND CDialogUi::GetSafeHwnd()
{
    if (CDialogUse use{}) return m_pDialog->m_hWnd;
    return nullptr;
}

void CDialogUi::SendEvent(LPCWSTR category, LPCWSTR data)
{
    if (CDialogUse use{}) TrySendEvent(m_pDialog->m_pEventsTracker, category, data);
}

void CDialogUi::ShowControl(DialogControl control)
{
    if (CDialogUse use{}) Control(control).ShowWindow(SW_SHOW);
}

void CDialogUi::SetText(DialogControl label, LPCWSTR text)
{
    if (CDialogUse use{}) Control(label).SetWindowText(text);
}

void CDialogUi::StartProgress(DialogControl bar, int position)
{
    if (CDialogUse use{}) {
        CProgressCtrl& control = Bar(bar);
        control.SetRange(0, 100);
        control.SetPos(position);
        control.ShowWindow(SW_SHOW);
    }
}

void CDialogUi::SetProgress(DialogControl bar, int position)
{
    if (CDialogUse use{}) Bar(bar).SetPos(position);
}

void CDialogUi::Finish(WorkerOutcome outcome)
{
    if (outcome == WorkerOutcome::Cancelled) return;   // Cancel has ended the dialog already
    if (CDialogUse use{}) m_pDialog->EndDialog(outcome == WorkerOutcome::Succeeded ? IDOK : IDCANCEL);
}

CWnd& CDialogUi::Control(DialogControl control) const
{
    switch (control) {
    case DialogControl::CheckText: return m_pDialog->m_ctlCheckText;
    case DialogControl::CheckProgress: return m_pDialog->m_ctlCheckProgress;
    case DialogControl::PrereqDownloadText: return m_pDialog->m_ctlPrereqDownloadText;
    case DialogControl::PrereqDownloadProgress: return m_pDialog->m_ctlPrereqDownloadProgress;
    case DialogControl::PrereqInstallText: return m_pDialog->m_ctlPrereqInstallText;
    case DialogControl::PrereqInstallProgress: return m_pDialog->m_ctlPrereqInstallProgress;
    case DialogControl::AppDownloadText: return m_pDialog->m_ctlAppDownloadText;
    case DialogControl::AppDownloadProgress: break;
    }
    return m_pDialog->m_ctlAppDownloadProgress;
}

CProgressCtrl& CDialogUi::Bar(DialogControl bar) const
{
    switch (bar) {
    case DialogControl::CheckProgress: return m_pDialog->m_ctlCheckProgress;
    case DialogControl::PrereqDownloadProgress: return m_pDialog->m_ctlPrereqDownloadProgress;
    case DialogControl::PrereqInstallProgress: return m_pDialog->m_ctlPrereqInstallProgress;
    default: return m_pDialog->m_ctlAppDownloadProgress;
    }
}
