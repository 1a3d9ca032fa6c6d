// Hands the local deployment manifest to the system's ClickOnce engine and waits for its exit
// code.
//
// Not elevated, the shell opens the manifest, as a double click would. Elevated, the user's
// own class registrations (HKCU\Software\Classes, which the shell merges in even for an
// elevated process) are never consulted: the handler is the machine's registration under
// HKLM\Software\Classes, its program started by its full path (a bare program name is taken
// from System32, never from the current or the installer's folder), in the desktop user's own
// context where Windows allows it, so that the engine and the application it starts do not
// run elevated.
#pragma once

#include "framework/String.h"
#include "workflow/InstallerUi.h"

// The shell's error value for a file type without a handler.
constexpr int kNoAssociation = 31;   // SE_ERR_NOASSOC

// Succeeded when the engine's process ended with exit code 0 (or none came back), Failed for
// any other exit code, Cancelled when the run was cancelled before the launch. A manifest
// that cannot be handed over sends "Can not execute ClickOnce manifest" and throws
// CInstallerException.
WorkerOutcome LaunchClickOnce(IInstallerUi& ui, const CString& manifestPath, const CString& folder);

// The program of the machine's "open" verb for files of extension (".application"), by its
// full path, and its arguments with file for %1 (or %L); false when the machine has no usable
// registration.
bool FindMachineOpenCommand(LPCWSTR extension, const CString& file, CString& program, CString& arguments);
