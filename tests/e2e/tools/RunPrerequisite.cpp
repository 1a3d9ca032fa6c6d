// RunPrerequisite: runs a prerequisite package the way the installer does, for tests of the
// fake packages without the installer.
//
//   RunPrerequisite.exe [--section NAME] [--poll-ms N] PACKAGE [PARAMETERS]
//
// Copies PACKAGE to %TEMP%\pr0000000001.exe, makes the temporary folder the current one and
// starts the copy by its bare name with ShellExecuteExW (verb "open", PARAMETERS, that folder,
// hidden), waits for it and deletes it. With --section it first creates the 1060-byte shared
// section NAME, as the installer does for the .NET package, and reads its finished flag
// (offset 1) and progress (offset 537) every N milliseconds (default 100) while the package runs.
//
// Prints one JSON line: {"file", "folder", "launched", "launchError", "exitCode", "section",
// "samples": [[milliseconds since start, finished flag, progress], ...]}; a sample is kept
// whenever the two bytes differ from the previous one, and once more after the package ended.
#include "JsonText.h"
#include "Win32Helpers.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr DWORD kSectionSize = 1060;
constexpr size_t kFinishedOffset = 1;
constexpr size_t kProgressOffset = 537;
constexpr const wchar_t* kInstallerFileName = L"pr0000000001.exe";

struct Options {
    std::wstring section;
    DWORD pollMilliseconds = 100;
    std::wstring package;
    std::wstring parameters;
};

bool ParseOptions(int argc, wchar_t** argv, Options& options) {
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == L'-' && argv[i][1] == L'-'; i += 2) {
        if (std::wcscmp(argv[i], L"--section") == 0) {
            options.section = argv[i + 1];
        } else if (std::wcscmp(argv[i], L"--poll-ms") == 0) {
            options.pollMilliseconds = static_cast<DWORD>(std::wcstoul(argv[i + 1], nullptr, 10));
        } else {
            return false;
        }
    }
    if (i >= argc || argc - i > 2) {
        return false;
    }
    options.package = argv[i];
    options.parameters = i + 1 < argc ? argv[i + 1] : L"";
    return true;
}

struct Sample {
    DWORD milliseconds;
    int finished;
    int progress;
};

std::string SamplesJson(const std::vector<Sample>& samples) {
    std::string list = "[";
    for (size_t i = 0; i < samples.size(); ++i) {
        list += (i ? ", [" : "[") + std::to_string(samples[i].milliseconds) + ", " +
                std::to_string(samples[i].finished) + ", " + std::to_string(samples[i].progress) + "]";
    }
    return list + "]";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: RunPrerequisite.exe [--section NAME] [--poll-ms N] PACKAGE [PARAMETERS]\n");
        return 2;
    }
    wchar_t folder[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, folder);
    const std::wstring file = std::wstring(folder) + kInstallerFileName;
    if (!CopyFileW(options.package.c_str(), file.c_str(), FALSE)) {
        std::fprintf(stderr, "cannot copy the package to %ls (error %lu)\n", file.c_str(), GetLastError());
        return 1;
    }
    SetCurrentDirectoryW(folder);

    UniqueHandle section;
    std::unique_ptr<void, ViewUnmapper> view;
    if (!options.section.empty()) {
        section.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSectionSize,
                                         options.section.c_str()));
        if (section) {
            view.reset(MapViewOfFile(section.get(), FILE_MAP_READ, 0, 0, kSectionSize));
        }
    }
    const volatile BYTE* const bytes = static_cast<const volatile BYTE*>(view.get());

    SHELLEXECUTEINFOW execute = {};
    execute.cbSize = sizeof execute;
    execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    execute.lpVerb = L"open";
    execute.lpFile = kInstallerFileName;
    execute.lpParameters = options.parameters.c_str();
    execute.lpDirectory = folder;
    execute.nShow = SW_HIDE;
    const DWORD started = GetTickCount();
    const bool launched = ShellExecuteExW(&execute) && execute.hProcess;
    const DWORD launchError = launched ? 0 : GetLastError();
    const UniqueHandle process(launched ? execute.hProcess : nullptr);

    std::vector<Sample> samples;
    auto takeSample = [&](bool always) {
        if (!bytes) {
            return;
        }
        const Sample sample{GetTickCount() - started, bytes[kFinishedOffset], bytes[kProgressOffset]};
        if (always || samples.empty() || samples.back().finished != sample.finished ||
            samples.back().progress != sample.progress) {
            samples.push_back(sample);
        }
    };
    DWORD exitCode = 0;
    if (launched) {
        do {
            takeSample(false);
        } while (WaitForSingleObject(process.get(), options.pollMilliseconds) == WAIT_TIMEOUT);
        takeSample(true);
        GetExitCodeProcess(process.get(), &exitCode);
    }
    DeleteFileW(kInstallerFileName);

    const std::string line =
        "{\"file\": " + JsonString(file) + ", \"folder\": " + JsonString(folder) +
        ", \"launched\": " + (launched ? "true" : "false") + ", \"launchError\": " + std::to_string(launchError) +
        ", \"exitCode\": " + std::to_string(static_cast<long long>(static_cast<int>(exitCode))) +
        ", \"section\": " + (view ? "true" : "false") + ", \"samples\": " + SamplesJson(samples) + "}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return launched ? 0 : 1;
}
