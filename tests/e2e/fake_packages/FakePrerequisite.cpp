// A fake prerequisite installer package: records how it was started and exits with the code a
// test chose. Built twice, once per package it stands in for; the compile definition picks the
// package, so the two files (and their hashes) differ.
//
//   FAKE_PACKAGE_WINDOWS_INSTALLER:  record windows-installer.jsonl, exit code from
//                                    FAKE_WINDOWS_INSTALLER_EXIT_CODE
//   FAKE_PACKAGE_INTERNET_EXPLORER:  record internet-explorer.jsonl, exit code from
//                                    FAKE_INTERNET_EXPLORER_EXIT_CODE
//
// The record line: the members every package records (FakePackage.h), then errors.
#include "FakePackage.h"

#if defined(FAKE_PACKAGE_WINDOWS_INSTALLER)
constexpr const wchar_t* kPackage = L"windows-installer";
constexpr const wchar_t* kExitCodeVariable = L"FAKE_WINDOWS_INSTALLER_EXIT_CODE";
#elif defined(FAKE_PACKAGE_INTERNET_EXPLORER)
constexpr const wchar_t* kPackage = L"internet-explorer";
constexpr const wchar_t* kExitCodeVariable = L"FAKE_INTERNET_EXPLORER_EXIT_CODE";
#else
#error "define FAKE_PACKAGE_WINDOWS_INSTALLER or FAKE_PACKAGE_INTERNET_EXPLORER"
#endif

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    using namespace fake_package;
    const LaunchFacts facts = ReadLaunchFacts();
    std::vector<std::wstring> errors;
    const DWORD exitCode = ExitCodeFromEnvironment(kExitCodeVariable, errors);
    JsonObject record = StartRecord(kPackage, facts, exitCode);
    record.Add("errors", JsonList(errors));
    AppendRecord(kPackage, record);
    return static_cast<int>(exitCode);
}
