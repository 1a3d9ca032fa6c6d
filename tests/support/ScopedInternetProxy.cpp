#include "support/ScopedInternetProxy.h"

#include "framework/RegKey.h"

#include <wininet.h>

#include <stdexcept>
#include <string>

namespace {
constexpr wchar_t kSettingsKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr wchar_t kEnableValue[] = L"ProxyEnable";
constexpr wchar_t kServerValue[] = L"ProxyServer";

// Tells WinINet (on Windows) that the settings changed; sessions opened afterwards use them.
void AnnounceSettingsChange()
{
    ::InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
    ::InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
}
}  // namespace

ScopedInternetProxy::ScopedInternetProxy(uint16_t port)
{
    CRegKey settings;
    if (settings.Create(HKEY_CURRENT_USER, kSettingsKey) != ERROR_SUCCESS)
        throw std::runtime_error("cannot open the Internet Settings key");
    // Both values are saved before any write, so both the failure path and the destructor can
    // restore them.
    m_enable = Save(settings, kEnableValue);
    m_server = Save(settings, kServerValue);

    const DWORD enable = 1;
    const std::wstring server = L"127.0.0.1:" + std::to_wstring(port);
    if (::RegSetValueExW(settings, kEnableValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable),
                         sizeof(enable)) != ERROR_SUCCESS ||
        settings.SetStringValue(kServerValue, server.c_str()) != ERROR_SUCCESS) {
        // The destructor does not run for a constructor that throws, so both values are put back
        // here before throwing.
        Restore(settings, kEnableValue, m_enable);
        Restore(settings, kServerValue, m_server);
        throw std::runtime_error("cannot write the proxy settings");
    }
    AnnounceSettingsChange();
}

ScopedInternetProxy::~ScopedInternetProxy()
{
    CRegKey settings;
    // If the key cannot be opened nothing is restored, but the change is still announced.
    if (settings.Open(HKEY_CURRENT_USER, kSettingsKey) == ERROR_SUCCESS) {
        Restore(settings, kEnableValue, m_enable);
        Restore(settings, kServerValue, m_server);
    }
    AnnounceSettingsChange();
}

ScopedInternetProxy::SavedValue ScopedInternetProxy::Save(HKEY key, LPCWSTR name)
{
    SavedValue saved;
    saved.existed = ReadRegistryValue(key, name, saved.value);
    return saved;
}

void ScopedInternetProxy::Restore(HKEY key, LPCWSTR name, const SavedValue& value)
{
    // A value that was absent before the scope is deleted rather than left holding the test's
    // data.
    if (!value.existed) {
        ::RegDeleteValueW(key, name);
        return;
    }
    ::RegSetValueExW(key, name, 0, value.value.type, value.value.bytes.data(),
                     static_cast<DWORD>(value.value.bytes.size()));
}
