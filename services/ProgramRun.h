// Starts another program (a prerequisite package, the ClickOnce engine) by its full path and
// waits for its exit code: the one way the installer runs a program and learns how it ended.
#pragma once

#include "framework/String.h"

#include <functional>
#include <vector>

struct ProgramToRun {
    CString program;           // full path; never searched for
    CString arguments;         // after the program's quoted path on its command line
    CString folder;            // the working folder
    CString temporaryFolder;   // when given, the program's TEMP and TMP (else the installer's)
    WORD show = SW_SHOWNORMAL;
    bool asDesktopUser = false;   // see IPlatform::StartProcess
};

// Starts the program and waits until it ends. False when it cannot be started, with the
// thread's last error set; otherwise exitCode is the program's. onStarted, when given, sees
// the process handle right after the start.
bool RunProgram(const ProgramToRun& program, DWORD& exitCode, const std::function<void(HANDLE)>& onStarted = nullptr);

// Waits until the process ends; its exit code.
DWORD WaitForExitCode(HANDLE process);

// The installer's environment with TEMP and TMP naming folder instead, as the block that
// CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT (sorted by name, as Windows keeps it).
std::vector<wchar_t> EnvironmentWithTemporaryFolder(const CString& folder);
