// A fake .NET Framework 4 Client Profile package, run as a chained package. It takes the
// section name from its /pipe argument, opens that 1060-byte shared section (or creates it
// when the chainer did not), moves the progress byte at offset 537 from 0 to 255 in ten steps,
// then sets the finished flag at offset 1, as the real package reports to its chainer.
//
// Settings (environment):
//   FAKE_NET4_EXIT_CODE      exit code, default 0. On 0, 1641 or 3010 (installed) it sets
//                            HKLM\SOFTWARE\Microsoft\NET Framework Setup\NDP\v4\Client
//                            "Install" = REG_DWORD 1 before it reports finished.
//   FAKE_NET4_DURATION_MS    time from progress 0 to 255, default 3000
//   FAKE_NET4_NEVER_FINISH   any value but empty or 0: the finished flag is never set
//   FAKE_PACKAGES_RECORD_DIR where net4.jsonl gets one line per run (see FakePackage.h)
//
// The record line: the members every package records (FakePackage.h), then pipe, section
// ("opened", "created", "failed" or "none"), progress (the values written, in order),
// finishedFlagSet, registrySet, errors.
#include "FakePackage.h"

namespace {

constexpr const wchar_t* kPackage = L"net4";
constexpr DWORD kSectionSize = 1060;
constexpr size_t kFinishedOffset = 1;
constexpr size_t kProgressOffset = 537;
constexpr int kProgressSteps = 10;
constexpr const wchar_t* kClientKey = L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Client";

struct Report {
    std::wstring pipe;
    std::wstring section = L"none";
    std::vector<int> progress;
    bool finishedFlagSet = false;
    bool registrySet = false;
    std::vector<std::wstring> errors;
};

// The argument after /pipe, whose quotation marks the command-line split has removed.
std::wstring PipeName(const std::vector<std::wstring>& arguments) {
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (_wcsicmp(arguments[i].c_str(), L"/pipe") == 0) {
            return arguments[i + 1];
        }
    }
    return {};
}

bool MeansInstalled(DWORD exitCode) { return exitCode == 0 || exitCode == 1641 || exitCode == 3010; }

bool MarkClientProfileInstalled(std::vector<std::wstring>& errors) {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kClientKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                     nullptr);
    if (status == ERROR_SUCCESS) {
        const DWORD one = 1;
        status = RegSetValueExW(key, L"Install", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
        RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS) {
        errors.push_back(L"cannot set the Install value, error " + std::to_wstring(status));
    }
    return status == ERROR_SUCCESS;
}

std::string JsonNumbers(const std::vector<int>& numbers) {
    std::string list = "[";
    for (size_t i = 0; i < numbers.size(); ++i) {
        list += (i ? ", " : "") + std::to_string(numbers[i]);
    }
    return list + "]";
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    using namespace fake_package;
    const LaunchFacts facts = ReadLaunchFacts();
    Report report;
    const DWORD exitCode = ExitCodeFromEnvironment(L"FAKE_NET4_EXIT_CODE", report.errors);
    const long long duration = NumberFromEnvironment(L"FAKE_NET4_DURATION_MS", 3000, 3000, report.errors);
    const std::wstring neverFinish = EnvironmentValue(L"FAKE_NET4_NEVER_FINISH");
    const bool setFinishedFlag = neverFinish.empty() || neverFinish == L"0";

    report.pipe = PipeName(facts.arguments);
    UniqueHandle section;
    if (report.pipe.empty()) {
        report.errors.push_back(L"no /pipe argument");
    } else {
        section.reset(OpenFileMappingW(FILE_MAP_WRITE, FALSE, report.pipe.c_str()));
        report.section = L"opened";
        if (!section) {
            section.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSectionSize,
                                             report.pipe.c_str()));
            report.section = section ? L"created" : L"failed";
        }
    }
    const std::unique_ptr<void, ViewUnmapper> view(
        section ? MapViewOfFile(section.get(), FILE_MAP_WRITE, 0, 0, kSectionSize) : nullptr);
    if (section && !view) {
        report.errors.push_back(L"cannot map the section, error " + std::to_wstring(GetLastError()));
    }
    volatile BYTE* const bytes = static_cast<volatile BYTE*>(view.get());

    const DWORD pause = duration > 0 ? static_cast<DWORD>(duration / kProgressSteps) : 0;
    for (int step = 0; step <= kProgressSteps; ++step) {
        if (step > 0) {
            Sleep(pause);
        }
        const int progress = step * 255 / kProgressSteps;
        if (bytes) {
            bytes[kProgressOffset] = static_cast<BYTE>(progress);
            report.progress.push_back(progress);
        }
    }

    if (MeansInstalled(exitCode)) {
        report.registrySet = MarkClientProfileInstalled(report.errors);
    }
    if (bytes && setFinishedFlag) {
        bytes[kFinishedOffset] = 1;
        report.finishedFlagSet = true;
    }

    JsonObject record = StartRecord(kPackage, facts, exitCode);
    record.Add("pipe", JsonString(report.pipe))
        .Add("section", JsonString(report.section))
        .Add("progress", JsonNumbers(report.progress))
        .Add("finishedFlagSet", JsonBool(report.finishedFlagSet))
        .Add("registrySet", JsonBool(report.registrySet))
        .Add("errors", JsonList(report.errors));
    AppendRecord(kPackage, record);
    return static_cast<int>(exitCode);
}
