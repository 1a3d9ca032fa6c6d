// One failure channel: whatever a catch-all handler caught becomes a framework exception,
// so every failure is shown, reported and disposed of the same way.
#pragma once

#include "framework/Exception.h"

// Call only inside a catch handler. The exception being handled as a CException: itself when
// it is one, the framework's out-of-memory exception for std::bad_alloc, and a
// CInstallerException naming an internal error for anything else.
CExceptionPtr TakeCurrentFailure();
