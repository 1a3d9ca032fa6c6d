// The last stage: mirror the ClickOnce deployment into a new folder in the temporary folder
// and hand the local deployment manifest to the system's ClickOnce engine.
#pragma once

#include "workflow/InstallerUi.h"

// Succeeded when the engine's process ended with exit code 0 (or none came back), Failed for
// any other exit code; Cancelled when the run was cancelled before the launch. Throws
// CInstallerException (or the framework's file exception) on every failure.
WorkerOutcome RunDeploymentStage(IInstallerUi& ui);
