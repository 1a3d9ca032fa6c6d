/*
 * Keeps one numbered proxy login behind a mutex: Apply puts it on a request and returns its
 * number, and Accepted and Renew take that number back after the answer. Renew lets one thread
 * prompt at a time while others wait on m_changed, and each new login raises m_nLogin, so waiting
 * requests see a newer number and send again.
 */
#include "services/ProxyLogin.h"

#include "framework/SystemDlls.h"
#include "services/RunCancellation.h"

void CProxyLogin::CSecret::Wipe()
{
    ::SecureZeroMemory(m_text.data(), m_text.size() * sizeof(wchar_t));
    // After wiping, a single terminator remains, so Text() is empty and IsEmpty holds.
    m_text.assign(1, L'\0');
}

bool CProxyLogin::CSecret::ReadFrom(CHttpFile& request, DWORD option)
{
    Wipe();
    DWORD size = 0;
    LateBound::InternetQueryOptionW(request, option, nullptr, &size);
    if (size == 0) return false;
    // The length is in bytes, but some WinINets count characters for a text: a buffer of that
    // many characters, said to be that many "bytes", is large enough read either way.
    std::vector<wchar_t> text(size + 2, L'\0');
    // The last character is kept out of the query's reach, so the text always ends in a
    // terminator.
    size = static_cast<DWORD>(text.size() - 1);
    const bool read = LateBound::InternetQueryOptionW(request, option, text.data(), &size) != FALSE;
    m_text.swap(text);
    ::SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
    return read && !IsEmpty();
}

unsigned CProxyLogin::Apply(CHttpFile& request)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_nLogin == 0) return 0;
    request.SetOption(INTERNET_OPTION_PROXY_USERNAME, m_user.Text());
    request.SetOption(INTERNET_OPTION_PROXY_PASSWORD, m_password.Text());
    return m_nLogin;
}

void CProxyLogin::Accepted(unsigned login)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Only the newest login resets the prompt count; an answer to an older one changes nothing.
    if (login != 0 && login == m_nLogin) m_nPrompts = 0;
}

bool CProxyLogin::Renew(unsigned tried, CHttpFile& request, IOwnerWindow& owner)
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        if (IsRunCancelled()) return false;
        if (m_nLogin > tried) return true;   // given meanwhile, by another request's prompt
        if (m_bDeclined) return false;
        if (!m_bPrompting) break;
        // Waits while another request's prompt is up, then checks again from the top.
        m_changed.wait(lock);
    }
    // No login yet, or the proxy refused the newest one.
    if (m_nPrompts >= kPromptsInARow) {
        m_bDeclined = true;
        m_changed.notify_all();
        return false;
    }

    ++m_nPrompts;
    m_bPrompting = true;
    // The prompt runs without the lock, so other requests can still apply the login or wait for
    // this answer.
    lock.unlock();
    CSecret user, password;
    const bool given = owner.AskForProxyLogin(request) && user.ReadFrom(request, INTERNET_OPTION_PROXY_USERNAME);
    if (given) password.ReadFrom(request, INTERNET_OPTION_PROXY_PASSWORD);
    lock.lock();
    m_bPrompting = false;
    if (given && !IsRunCancelled()) {
        m_user.Swap(user);   // the old login is wiped as user and password go
        m_password.Swap(password);
        ++m_nLogin;
        if (m_hWaiter) ::SetEvent(m_hWaiter);
    } else {
        m_bDeclined = true;
    }
    m_changed.notify_all();
    return given && !IsRunCancelled();
}

void CProxyLogin::AskAgain()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_bDeclined = false;
    m_nPrompts = 0;
}

unsigned CProxyLogin::Current() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nLogin;
}

void CProxyLogin::SetWaiter(HANDLE event)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_hWaiter = event;
}

void CProxyLogin::ClearWaiter(HANDLE event)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_hWaiter == event) m_hWaiter = nullptr;
}

CProxyLogin& RunProxyLogin()
{
    static CProxyLogin* const login = new CProxyLogin();
    return *login;
}

void ResetProxyLoginForTesting()
{
    CProxyLogin& login = RunProxyLogin();
    std::lock_guard<std::mutex> guard(login.m_lock);
    login.m_user.Wipe();
    login.m_password.Wipe();
    login.m_nLogin = 0;
    login.m_nPrompts = 0;
    login.m_bPrompting = false;
    login.m_bDeclined = false;
    login.m_hWaiter = nullptr;
}
