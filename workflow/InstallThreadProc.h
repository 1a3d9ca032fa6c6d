// The worker thread: the whole installation, stage by stage, with one failure handler and one
// place that ends the dialog.
#pragma once

#include "framework/Afx.h"

// Thread procedure. The parameter is a heap-allocated IInstallerUi, which the thread owns and
// deletes when it ends. Always returns 0.
UINT InstallThreadProc(LPVOID ui);
