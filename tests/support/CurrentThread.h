// A handle to the calling thread that another thread can wait on: signalled once the thread
// has wholly ended. Tests take it so that no thread of theirs is still on its way out when the
// next test (or the process's exit) comes, which under Wine can crash the process.
#pragma once

#include <windows.h>

inline HANDLE DuplicateCurrentThreadHandle()
{
    HANDLE self = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self, SYNCHRONIZE, FALSE,
                      0);
    return self;
}
