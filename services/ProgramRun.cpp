/*
 * Builds a quoted command line and, when asked, an environment block whose TEMP and TMP name a
 * given folder, then starts the program through Platform().StartProcess and waits for its exit
 * code. The block copies the installer's own environment in its order, placing the two variables
 * where their names sort.
 */
#include "services/ProgramRun.h"

#include "framework/Handle.h"
#include "platform/Platform.h"

#include <cwchar>
#include <cwctype>

namespace {

// How the name of an environment entry ("NAME=value"; a leading "=" belongs to the name, as
// in the "=C:" entries) sorts against name, ignoring case as Windows sorts the block.
int CompareName(LPCWSTR entry, LPCWSTR name)
{
    // The comparison stops at the first differing character or at the end of both; "Path=..."
    // against "TEMP" gives -1, "USERNAME=..." gives 1.
    for (size_t i = 0;; ++i) {
        const wchar_t own = entry[i] == L'=' && i > 0 ? L'\0' : entry[i];
        const wint_t a = std::towupper(own), b = std::towupper(name[i]);
        if (a != b || a == 0) return a < b ? -1 : a > b ? 1 : 0;
    }
}

void Append(std::vector<wchar_t>& block, LPCWSTR text) { block.insert(block.end(), text, text + std::wcslen(text)); }

}  // namespace

std::vector<wchar_t> EnvironmentWithTemporaryFolder(const CString& folder)
{
    std::vector<wchar_t> block;
    LPCWSTR pending[] = {L"TEMP", L"TMP"};   // in their sorted places
    size_t next = 0;
    const auto appendPending = [&](LPCWSTR before) {
        // Appends those of TEMP and TMP not yet written that sort before the entry; with entries
        // SystemRoot and USERNAME both land before USERNAME, TEMP first since E sorts before M.
        for (; next < 2 && (!before || CompareName(before, pending[next]) > 0); ++next) {
            Append(block, pending[next]);
            block.push_back(L'=');
            Append(block, folder);
            block.push_back(L'\0');
        }
    };
    if (LPWCH strings = ::GetEnvironmentStringsW()) {
        for (LPCWSTR entry = strings; *entry; entry += std::wcslen(entry) + 1) {
            // The installer's own TEMP and TMP are dropped, whatever their values.
            if (CompareName(entry, L"TEMP") == 0 || CompareName(entry, L"TMP") == 0) continue;
            appendPending(entry);
            block.insert(block.end(), entry, entry + std::wcslen(entry) + 1);
        }
        ::FreeEnvironmentStringsW(strings);
    }
    appendPending(nullptr);
    // A second terminator after the last entry ends the block; when no environment can be read,
    // the block holds just TEMP and TMP.
    block.push_back(L'\0');
    return block;
}

bool RunProgram(const ProgramToRun& program, DWORD& exitCode, const std::function<void(HANDLE)>& onStarted)
{
    // Quoting the path keeps a path with spaces as one argument.
    CString line = L"\"" + program.program + L"\"";
    if (!program.arguments.IsEmpty()) line += L" " + program.arguments;
    std::vector<wchar_t> commandLine(line.GetString(), line.GetString() + line.GetLength() + 1);
    std::vector<wchar_t> environment;
    // An empty vector passes null, so the program inherits the installer's environment.
    if (!program.temporaryFolder.IsEmpty()) environment = EnvironmentWithTemporaryFolder(program.temporaryFolder);

    const CHandle process(Platform().StartProcess(program.program, commandLine.data(),
                                                  environment.empty() ? nullptr : environment.data(), program.folder,
                                                  program.show, program.asDesktopUser));
    if (!process) return false;
    if (onStarted) onStarted(process);
    exitCode = WaitForExitCode(process);
    return true;
}

DWORD WaitForExitCode(HANDLE process)
{
    ::WaitForSingleObject(process, INFINITE);
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process, &exitCode);
    return exitCode;
}
