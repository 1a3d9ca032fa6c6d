#include "app/DialogUi.h"

#include "platform/Platform.h"
#include "services/RunCancellation.h"

namespace {

// While the worker shows a box (or the proxy's login prompt), the dialog it belongs to stays
// usable: a box owned by a window disables it, which would take the Cancel button away from the
// user for as long as the box is up. A hook on the worker's thread sees the box come up, moves it
// clear of the Cancel button and enables the dialog again; the box stays above its owner.
thread_local HWND t_boxOwner = nullptr;
thread_local HWND t_placedBox = nullptr;

void KeepCancelInSight(HWND box, HWND owner)
{
    RECT boxRect, cancelRect;
    const HWND cancel = ::GetDlgItem(owner, IDCANCEL);
    if (!cancel || !::GetWindowRect(box, &boxRect) || !::GetWindowRect(cancel, &cancelRect)) return;
    const int height = boxRect.bottom - boxRect.top;
    const int margin = 8;
    if (boxRect.bottom + margin <= cancelRect.top) return;   // clear already
    const int top = cancelRect.top - margin - height;
    if (top < 0) return;   // no room above: leave it where the system put it
    ::SetWindowPos(box, nullptr, boxRect.left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK OnBoxActivation(int code, WPARAM wParam, LPARAM lParam)
{
    const auto window = reinterpret_cast<HWND>(wParam);
    if (code == HCBT_ACTIVATE && t_boxOwner && window != t_boxOwner && ::GetWindow(window, GW_OWNER) == t_boxOwner) {
        if (t_placedBox != window) {
            KeepCancelInSight(window, t_boxOwner);
            t_placedBox = window;
        }
        ::EnableWindow(t_boxOwner, TRUE);
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

class CCancelStaysUsable {
public:
    explicit CCancelStaysUsable(HWND owner)
        : m_hHook(::SetWindowsHookExW(WH_CBT, &OnBoxActivation, nullptr, ::GetCurrentThreadId()))
    {
        t_boxOwner = owner;
        t_placedBox = nullptr;
    }
    ~CCancelStaysUsable()
    {
        if (m_hHook) ::UnhookWindowsHookEx(m_hHook);
        t_boxOwner = nullptr;
        t_placedBox = nullptr;
    }
    CCancelStaysUsable(const CCancelStaysUsable&) = delete;
    CCancelStaysUsable& operator=(const CCancelStaysUsable&) = delete;

private:
    HHOOK m_hHook;
};

}  // namespace

int CDialogUi::ShowMessageBox(LPCWSTR text, LPCWSTR caption, UINT type)
{
    // The box does not hold on to the dialog: when the user cancels meanwhile, the dialog and
    // the process end while the box is still up, and it goes with them.
    const HWND owner = GetSafeHwnd();
    if (!owner) return IDCANCEL;
    const CCancelStaysUsable cancelStaysUsable(owner);
    const int answer = Platform().ShowMessageBox(owner, text, caption, type);
    return IsRunCancelled() ? IDCANCEL : answer;
}

bool CDialogUi::AskForProxyLogin(HINTERNET request)
{
    // Like a box, the prompt does not hold on to the dialog.
    const HWND owner = GetSafeHwnd();
    if (!owner) return false;
    const CCancelStaysUsable cancelStaysUsable(owner);
    const DWORD answer = Platform().ShowInternetErrorDialog(
        owner, request, ERROR_INTERNET_INCORRECT_PASSWORD,
        FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_GENERATE_DATA | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS);
    return !IsRunCancelled() && answer == ERROR_INTERNET_FORCE_RETRY;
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
