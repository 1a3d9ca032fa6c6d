// Linked into the installer executable only, never into the tests (GoogleTest demangles type
// names for its output).
//
// libstdc++'s default terminate handler writes the type of an uncaught exception to stderr,
// demangled by __cxa_demangle: some 45 KiB of code for a line that a windowed program, which
// has no stderr, never shows. This __cxa_demangle declines every name, so the handler prints it
// as it is and the library's demangler is not linked in. Nothing else in the program demangles.
#include <cstdlib>

#if defined(__GLIBCXX__)
#include <cxxabi.h>

namespace __cxxabiv1 {
extern "C" char* __cxa_demangle(const char*, char*, std::size_t*, int* status)
{
    if (status) *status = -2;  // "not a valid name under the C++ ABI": used as given
    return nullptr;
}
}  // namespace __cxxabiv1
#endif
