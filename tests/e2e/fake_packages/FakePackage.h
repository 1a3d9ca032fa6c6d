// What every fake prerequisite package shares: its settings from the environment, the facts of
// how it was started, and the record it appends to so that a test can see every run.
//
// Records: one JSON object per run, one line each, appended to
// %FAKE_PACKAGES_RECORD_DIR%\<package>.jsonl (nothing is written when the variable is unset).
// Every record starts with what every package shows of how it was started: its command line
// and arguments, working folder, path, exit code, its TEMP and TMP, the SHA-256 of its own
// file (so that a test sees which bytes ran), and where Windows found "PackageHelper.dll", a
// DLL it loads by bare name as packages load their helpers (empty: nowhere).
#pragma once

#include "../tools/JsonText.h"
#include "../tools/Win32Helpers.h"

#include <windows.h>
#include <shellapi.h>
#include <wincrypt.h>

#include <cerrno>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

namespace fake_package {

// The number in an environment variable: decimal (a minus sign allowed) or hexadecimal after
// "0x". Unset or empty gives fallback; text that is not such a number adds to errors and gives
// invalidValue, so that a mistyped setting never passes for the default.
inline long long NumberFromEnvironment(const wchar_t* name, long long fallback, long long invalidValue,
                                       std::vector<std::wstring>& errors) {
    const std::wstring text = EnvironmentValue(name);
    if (text.empty()) {
        return fallback;
    }
    const bool hexadecimal = text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X');
    wchar_t* end = nullptr;
    errno = 0;
    const long long value = std::wcstoll(text.c_str() + (hexadecimal ? 2 : 0), &end, hexadecimal ? 16 : 10);
    if (errno != 0 || end == text.c_str() || *end != L'\0') {
        errors.push_back(std::wstring(name) + L" is not a number: " + text);
        return invalidValue;
    }
    return value;
}

// The exit code a test chose (default 0); 87 (invalid parameter) when the setting is not a number.
inline DWORD ExitCodeFromEnvironment(const wchar_t* name, std::vector<std::wstring>& errors) {
    return static_cast<DWORD>(NumberFromEnvironment(name, 0, ERROR_INVALID_PARAMETER, errors));
}

// How the process was started.
struct LaunchFacts {
    std::wstring commandLine;             // exactly as the process received it
    std::vector<std::wstring> arguments;  // after the program name, split as Windows programs split them
    std::wstring workingFolder;
    std::wstring path;  // the running file
    std::wstring temp, tmp;
    std::string sha256;      // of the running file, lowercase hexadecimal; empty when it cannot be read
    std::wstring helperDll;  // the path of the PackageHelper.dll that loaded, or empty
};

// Lowercase hexadecimal SHA-256 of a file's content; empty on any failure.
inline std::string FileSha256(const std::wstring& path) {
    const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                        nullptr));
    HCRYPTPROV provider = 0;
    if (file.get() == INVALID_HANDLE_VALUE ||
        !CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
        return {};
    }
    std::string hex;
    HCRYPTHASH hash = 0;
    if (CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
        BYTE chunk[65536];
        DWORD read = 0;
        bool whole = true;
        while (whole && ReadFile(file.get(), chunk, sizeof chunk, &read, nullptr) && read > 0) {
            whole = CryptHashData(hash, chunk, read, 0) != FALSE;
        }
        BYTE digest[32];
        DWORD size = sizeof digest;
        if (whole && CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0)) {
            static const char kDigits[] = "0123456789abcdef";
            for (DWORD i = 0; i < size; ++i) {
                hex += kDigits[digest[i] >> 4];
                hex += kDigits[digest[i] & 15];
            }
        }
        CryptDestroyHash(hash);
    }
    CryptReleaseContext(provider, 0);
    return hex;
}

inline LaunchFacts ReadLaunchFacts() {
    LaunchFacts facts;
    facts.commandLine = GetCommandLineW();
    int argc = 0;
    const std::unique_ptr<LPWSTR, LocalFreeDeleter> argv(CommandLineToArgvW(facts.commandLine.c_str(), &argc));
    for (int i = 1; argv && i < argc; ++i) {
        facts.arguments.push_back(argv.get()[i]);
    }
    wchar_t buffer[MAX_PATH * 2] = {};
    GetCurrentDirectoryW(MAX_PATH * 2, buffer);
    facts.workingFolder = buffer;
    GetModuleFileNameW(nullptr, buffer, MAX_PATH * 2);
    facts.path = buffer;
    facts.temp = EnvironmentValue(L"TEMP");
    facts.tmp = EnvironmentValue(L"TMP");
    facts.sha256 = FileSha256(facts.path);
    if (const HMODULE helper = LoadLibraryW(L"PackageHelper.dll")) {
        if (GetModuleFileNameW(helper, buffer, MAX_PATH * 2)) facts.helperDll = buffer;
    }
    return facts;
}

inline std::string JsonBool(bool value) { return value ? "true" : "false"; }

// A JSON object built member by member; values are JSON texts.
class JsonObject {
public:
    JsonObject& Add(const char* name, const std::string& jsonValue) {
        m_text += (m_text.empty() ? "{" : ", ") + std::string("\"") + name + "\": " + jsonValue;
        return *this;
    }
    std::string Text() const { return (m_text.empty() ? "{" : m_text) + "}"; }

private:
    std::string m_text;
};

// The members every record starts with.
inline JsonObject StartRecord(const wchar_t* package, const LaunchFacts& facts, DWORD exitCode) {
    JsonObject record;
    record.Add("package", JsonString(package))
        .Add("commandLine", JsonString(facts.commandLine))
        .Add("arguments", JsonList(facts.arguments))
        .Add("workingFolder", JsonString(facts.workingFolder))
        .Add("path", JsonString(facts.path))
        .Add("exitCode", std::to_string(static_cast<long long>(static_cast<int>(exitCode))))
        .Add("temp", JsonString(facts.temp))
        .Add("tmp", JsonString(facts.tmp))
        .Add("sha256", "\"" + facts.sha256 + "\"")
        .Add("helperDll", JsonString(facts.helperDll));
    return record;
}

// Appends one line to the package's record file; each run's line goes out in one write.
inline void AppendRecord(const wchar_t* package, const JsonObject& record) {
    const std::wstring folder = EnvironmentValue(L"FAKE_PACKAGES_RECORD_DIR");
    if (folder.empty()) {
        return;
    }
    const std::wstring path = folder + L"\\" + package + L".jsonl";
    const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    const UniqueHandle owner(file);
    const std::string line = record.Text() + "\n";
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace fake_package
