/*
 * Every override except Finish first checks cancellation, then records what it is given into
 * lock-guarded vectors and maps that the getters copy out. Message boxes and proxy prompts take
 * answers from FIFO queues filled by QueueAnswer and QueueProxyLogin; an empty queue falls back to
 * defaultAnswer or to Cancel. Callbacks run before the answer is taken.
 */
#include "support/RecordingUi.h"

#include "framework/SystemDlls.h"

void RecordingUi::QueueAnswer(int answer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_answers.push_back(answer);
}

std::vector<RecordingUi::Event> RecordingUi::Events() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_events;
}

std::vector<std::wstring> RecordingUi::Categories() const
{
    std::vector<std::wstring> categories;
    for (const Event& event : Events()) categories.push_back(event.first);
    return categories;
}

std::vector<RecordingUi::Box> RecordingUi::Boxes() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_boxes;
}

std::vector<std::wstring> RecordingUi::Texts(DialogControl label) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_texts.find(label);
    // A control never touched gives an empty list, and find does not insert it into the map.
    return found == m_texts.end() ? std::vector<std::wstring>() : found->second;
}

std::vector<int> RecordingUi::Positions(DialogControl bar) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_positions.find(bar);
    return found == m_positions.end() ? std::vector<int>() : found->second;
}

bool RecordingUi::IsShown(DialogControl control) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_shown.find(control);
    return found != m_shown.end() && found->second;
}

std::vector<WorkerOutcome> RecordingUi::Outcomes() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_outcomes;
}

int RecordingUi::ShowMessageBox(LPCWSTR text, LPCWSTR caption, UINT type)
{
    // After Cancel the box is neither recorded nor passed to onBox.
    if (IsCancelled()) return IDCANCEL;
    const Box box{text ? text : L"", caption ? caption : L"", type};
    // onBox runs before the lock is taken, so it may call QueueAnswer to supply the answer for
    // this very box.
    if (onBox) onBox(box);
    std::lock_guard<std::mutex> guard(m_lock);
    m_boxes.push_back(box);
    // Example: with one IDNO queued, the first box returns IDNO and the second returns
    // defaultAnswer.
    if (m_answers.empty()) return defaultAnswer;
    const int answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

HWND RecordingUi::GetSafeHwnd() { return IsCancelled() ? nullptr : Window(); }

void RecordingUi::QueueProxyLogin(const std::wstring& user, const std::wstring& password)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_proxyLogins.emplace_back(user, password);
}

int RecordingUi::ProxyLoginPrompts() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nProxyLoginPrompts;
}

bool RecordingUi::AskForProxyLogin(HINTERNET request)
{
    // A cancelled run neither counts the prompt nor calls onProxyLogin.
    if (IsCancelled()) return false;
    if (onProxyLogin) onProxyLogin(request);
    std::pair<std::wstring, std::wstring> login;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The prompt is counted even when the queue is empty and the answer is Cancel.
        ++m_nProxyLoginPrompts;
        if (!m_proxyLogins.empty()) {
            login = m_proxyLogins.front();
            m_proxyLogins.pop_front();
        }
    }
    // An empty user name, whether queued or left default by an empty queue, means Cancel, and
    // nothing is set on the request.
    if (login.first.empty()) return false;
    // The length passed includes the terminating null: user "bob" gives 4.
    for (const auto& [option, text] : {std::make_pair(INTERNET_OPTION_PROXY_USERNAME, &login.first),
                                       std::make_pair(INTERNET_OPTION_PROXY_PASSWORD, &login.second)})
        LateBound::InternetSetOptionW(request, option, const_cast<wchar_t*>(text->c_str()),
                                      static_cast<DWORD>(text->size() + 1));
    return true;
}

void RecordingUi::SendEvent(LPCWSTR category, LPCWSTR data)
{
    if (IsCancelled()) return;
    const Event event(category ? category : L"(null)", data ? data : L"(null)");
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(event);
    }
    if (onEvent) onEvent(event);
}

void RecordingUi::ShowControl(DialogControl control)
{
    if (IsCancelled()) return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_shown[control] = true;
}

void RecordingUi::SetText(DialogControl label, LPCWSTR text)
{
    if (IsCancelled()) return;
    std::lock_guard<std::mutex> guard(m_lock);
    // Each call appends, so Texts returns the whole history; a null text is recorded as an empty
    // string.
    m_texts[label].push_back(text ? text : L"");
}

void RecordingUi::StartProgress(DialogControl bar, int position)
{
    if (IsCancelled()) return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_positions[bar].push_back(position);
    // Starting a bar also marks it shown, while SetProgress only appends a position.
    m_shown[bar] = true;
}

void RecordingUi::SetProgress(DialogControl bar, int position)
{
    if (IsCancelled()) return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_positions[bar].push_back(position);
}

void RecordingUi::Finish(WorkerOutcome outcome)
{
    // Unlike the other overrides it records even after Cancel, so a cancelled run's outcome still
    // appears in Outcomes.
    std::lock_guard<std::mutex> guard(m_lock);
    m_outcomes.push_back(outcome);
}
