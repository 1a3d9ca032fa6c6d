// LoadByName: loads each DLL named on its command line by its bare name, with the standard
// search order, as a program that does not protect itself would.
//
//   LoadByName.exe NAME...
//
// Prints "NAME loaded" or "NAME not loaded (error N)" per name; the exit code is the number of
// names that could not be loaded.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv)
{
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        if (::LoadLibraryW(argv[i])) {
            std::printf("%ls loaded\n", argv[i]);
        } else {
            std::printf("%ls not loaded (error %lu)\n", argv[i], ::GetLastError());
            ++failures;
        }
    }
    return failures;
}
