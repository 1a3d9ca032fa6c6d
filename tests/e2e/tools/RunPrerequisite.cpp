// RunPrerequisite: runs a prerequisite package the way the installer does, for tests of the
// fake packages without the installer.
//
//   RunPrerequisite.exe [--section NAME] [--poll-ms N] PACKAGE [PARAMETERS]
//
// Copies PACKAGE under its own file name into a new folder in %TEMP% and starts the copy by its
// full path with CreateProcessW (PARAMETERS, hidden), that folder its working folder and its
// TEMP and TMP; waits for it and removes the folder. With --section it first creates the 1060-byte shared
// section NAME, as the installer does for the .NET package, and reads its finished flag
// (offset 1) and progress (offset 537) every N milliseconds (default 100) while the package runs.
//
// Prints one JSON line: {"file", "folder", "launched", "launchError", "exitCode", "section",
// "samples": [[milliseconds since start, finished flag, progress], ...]}; a sample is kept
// whenever the two bytes differ from the previous one, and once more after the package ended.
#include "JsonText.h"
#include "Win32Helpers.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr DWORD kSectionSize = 1060;
constexpr size_t kFinishedOffset = 1;
constexpr size_t kProgressOffset = 537;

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
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    const std::wstring folder = std::wstring(temp) + L"RunPrerequisite-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring file = folder + L"\\" + options.package.substr(options.package.find_last_of(L"\\/") + 1);
    if (!CreateDirectoryW(folder.c_str(), nullptr) || !CopyFileW(options.package.c_str(), file.c_str(), TRUE)) {
        std::fprintf(stderr, "cannot copy the package to %ls (error %lu)\n", file.c_str(), GetLastError());
        return 1;
    }
    SetEnvironmentVariableW(L"TEMP", folder.c_str());
    SetEnvironmentVariableW(L"TMP", folder.c_str());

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

    std::wstring commandLine = L"\"" + file + L"\"" + (options.parameters.empty() ? L"" : L" " + options.parameters);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION started_process = {};
    const DWORD started = GetTickCount();
    const bool launched = CreateProcessW(file.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                                         folder.c_str(), &startup, &started_process) != FALSE;
    const DWORD launchError = launched ? 0 : GetLastError();
    const UniqueHandle process(launched ? started_process.hProcess : nullptr);
    const UniqueHandle thread(launched ? started_process.hThread : nullptr);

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
    for (int attempt = 0; attempt < 20 && !DeleteFileW(file.c_str()); ++attempt) {
        Sleep(50);   // the image may be released a moment after the process
    }
    RemoveDirectoryW(folder.c_str());

    const std::string line =
        "{\"file\": " + JsonString(file) + ", \"folder\": " + JsonString(folder) +
        ", \"launched\": " + (launched ? "true" : "false") + ", \"launchError\": " + std::to_string(launchError) +
        ", \"exitCode\": " + std::to_string(static_cast<long long>(static_cast<int>(exitCode))) +
        ", \"section\": " + (view ? "true" : "false") + ", \"samples\": " + SamplesJson(samples) + "}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return launched ? 0 : 1;
}
