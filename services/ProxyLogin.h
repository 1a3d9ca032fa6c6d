// The login that the system's proxy asks for (407 Proxy Authentication Required), shared by
// every request of the run: the downloads and the event reports. Once a request carries a
// login (INTERNET_OPTION_PROXY_USERNAME and _PASSWORD, set before it is sent), WinINet
// answers the proxy's challenge with it by itself. The login comes from Windows' own prompt,
// which only downloads bring up, and only one at a time: requests that meet the 407 together
// wait for that prompt's answer. Integrated logins (NTLM, Negotiate) stay WinINet's own.
//
// The login is kept in memory only, and wiped when it is replaced (the run's one login lives
// as long as the process); it never goes into a file, an event or a message. Saving it is the
// prompt's own checkbox.
#pragma once

#include "framework/Internet.h"
#include "services/OwnerWindow.h"

#include <condition_variable>
#include <mutex>
#include <vector>

class CProxyLogin {
public:
    // Prompts without a login the proxy took; then the prompt comes no more until AskAgain.
    static constexpr int kPromptsInARow = 3;

    CProxyLogin() = default;
    CProxyLogin(const CProxyLogin&) = delete;
    CProxyLogin& operator=(const CProxyLogin&) = delete;

    // Puts the login known so far on a request before it is sent. Its number, to be handed back
    // with the answer; 0 when none is known yet.
    unsigned Apply(CHttpFile& request);
    // The request sent with that login got an answer other than 407: the proxy took it.
    void Accepted(unsigned login);
    // The request sent with login `tried` got 407 and its body has been read. True when a newer
    // login is at hand for the next request: another request's prompt gave one meanwhile, or the
    // user gives one now in the prompt, owned by owner, for this request. False without a prompt
    // once the user cancelled one or kPromptsInARow prompts gave no login the proxy took (until
    // AskAgain), and after Cancel.
    bool Renew(unsigned tried, CHttpFile& request, IOwnerWindow& owner);
    // The user chose Retry after a run of failed downloads: the prompt may come again.
    void AskAgain();
    // The newest login's number; 0 while there is none.
    unsigned Current() const;
    // The event is set whenever a new login arrives: for the event reports, which wait for one
    // without asking. One at a time; ClearWaiter forgets it if it is still that one.
    void SetWaiter(HANDLE event);
    void ClearWaiter(HANDLE event);

private:
    friend void ResetProxyLoginForTesting();

    // Text that is wiped when it is replaced or goes.
    class CSecret {
    public:
        ~CSecret() { Wipe(); }
        void Wipe();
        // The request's option (user name or password) as the prompt left it; false when it has none.
        bool ReadFrom(CHttpFile& request, DWORD option);
        bool IsEmpty() const { return m_text.size() <= 1; }
        LPCWSTR Text() const { return m_text.data(); }
        void Swap(CSecret& other) { m_text.swap(other.m_text); }

    private:
        std::vector<wchar_t> m_text{L'\0'};
    };

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    CSecret m_user;
    CSecret m_password;
    unsigned m_nLogin = 0;       // the newest login's number
    int m_nPrompts = 0;          // prompts since the proxy last took a login
    bool m_bPrompting = false;   // a prompt is up
    bool m_bDeclined = false;    // the user cancelled, or the proxy refused every login: ask no more
    HANDLE m_hWaiter = nullptr;
};

// The run's one login. It lives until the process ends, since threads of the run may still use it then.
CProxyLogin& RunProxyLogin();
// Unit tests run many installations in one process.
void ResetProxyLoginForTesting();
