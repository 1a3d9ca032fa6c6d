// An IInstallerUi for unit tests of the worker's stages: it records what the stages show,
// report and ask, answers message boxes from a queue, and keeps the contract of the real one
// (after Cancel nothing is recorded, boxes answer IDCANCEL and the window is gone).
// Thread-safe: stages call it from worker and polling threads.
#pragma once

#include "workflow/InstallerUi.h"

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class RecordingUi final : public IInstallerUi {
public:
    using Event = std::pair<std::wstring, std::wstring>;   // category, data
    struct Box {
        std::wstring text;
        std::wstring caption;
        UINT type;
    };

    // The handle GetSafeHwnd gives while the run goes on.
    static HWND Window() { return reinterpret_cast<HWND>(static_cast<INT_PTR>(0x5A5A)); }

    void QueueAnswer(int answer);
    int defaultAnswer = IDOK;   // when the queue is empty
    // The proxy's login prompt: each prompt takes the next login, which it puts on the request as
    // Windows' prompt does; an empty user name stands for Cancel, as does an empty queue.
    void QueueProxyLogin(const std::wstring& user, const std::wstring& password);
    // Called with the request as each prompt comes up, before it is answered, on the prompting thread.
    std::function<void(HINTERNET)> onProxyLogin;
    int ProxyLoginPrompts() const;
    // Called with each box as it is shown, before it is answered, on the showing thread.
    std::function<void(const Box&)> onBox;
    std::function<void(const Event&)> onEvent;

    std::vector<Event> Events() const;
    std::vector<std::wstring> Categories() const;
    std::vector<Box> Boxes() const;
    // Every text, position and visibility a control was given, in order.
    std::vector<std::wstring> Texts(DialogControl label) const;
    std::vector<int> Positions(DialogControl bar) const;
    bool IsShown(DialogControl control) const;
    std::vector<WorkerOutcome> Outcomes() const;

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
    mutable std::mutex m_lock;
    std::deque<int> m_answers;
    std::deque<std::pair<std::wstring, std::wstring>> m_proxyLogins;
    int m_nProxyLoginPrompts = 0;
    std::vector<Event> m_events;
    std::vector<Box> m_boxes;
    std::map<DialogControl, std::vector<std::wstring>> m_texts;
    std::map<DialogControl, std::vector<int>> m_positions;
    std::map<DialogControl, bool> m_shown;
    std::vector<WorkerOutcome> m_outcomes;
};
