// Linked into the installer executable only, never into the tests.
//
// When a container of libstdc++ fails (a string index out of range, a length beyond its
// limit), or the system refuses a thread or a mutex, the library throws through these
// functions, whose library versions build each exception's message as a reference-counted
// string of the old string ABI: with that string's own code and the exception classes that
// hold it, some 45 KiB of the 32-bit executable for messages that the installer shows, at
// most, as the details of an internal error. These throw the same failures with the library's
// text as it is: a std::exception whose what() is the text given (unformatted; "system_error"
// for the system's refusals, which the installer catches with "..."), and the library's own
// bad_alloc, bad_cast and the like, which carry no text.
#include <exception>
#include <new>
#include <typeinfo>

#if defined(__GLIBCXX__)

namespace {

class CLibraryError final : public std::exception {
public:
    explicit CLibraryError(const char* what) noexcept : m_what(what ? what : "") {}
    const char* what() const noexcept override { return m_what; }

private:
    const char* m_what;   // the library's texts are literals
};

}  // namespace

namespace std {
void __throw_bad_exception() { throw std::bad_exception(); }
void __throw_bad_alloc() { throw std::bad_alloc(); }
void __throw_bad_array_new_length() { throw std::bad_array_new_length(); }
void __throw_bad_cast() { throw std::bad_cast(); }
void __throw_bad_typeid() { throw std::bad_typeid(); }
void __throw_logic_error(const char* what) { throw CLibraryError(what); }
void __throw_domain_error(const char* what) { throw CLibraryError(what); }
void __throw_invalid_argument(const char* what) { throw CLibraryError(what); }
void __throw_length_error(const char* what) { throw CLibraryError(what); }
void __throw_out_of_range(const char* what) { throw CLibraryError(what); }
void __throw_out_of_range_fmt(const char* format, ...) { throw CLibraryError(format); }
void __throw_runtime_error(const char* what) { throw CLibraryError(what); }
void __throw_range_error(const char* what) { throw CLibraryError(what); }
void __throw_overflow_error(const char* what) { throw CLibraryError(what); }
void __throw_underflow_error(const char* what) { throw CLibraryError(what); }
// A thread, mutex or condition that the system refused.
void __throw_system_error(int) { throw CLibraryError("system_error"); }
}  // namespace std
#endif
