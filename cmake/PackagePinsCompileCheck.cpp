// Compiles the generated package pins table with the product's compiler settings and checks,
// at compile time, what the generator promises: at least one pin, each 64 lowercase hex digits.
#include "PackagePins.h"

namespace {

constexpr bool IsSha256Text(const wchar_t* text) {
    std::size_t length = 0;
    for (; text[length] != L'\0'; ++length) {
        const wchar_t c = text[length];
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) {
            return false;
        }
    }
    return length == 64;
}

constexpr bool AllPinsAreSha256Texts() {
    for (const PackagePin& pin : kPackagePins) {
        if (pin.fileName[0] == L'\0' || !IsSha256Text(pin.sha256)) {
            return false;
        }
    }
    return true;
}

static_assert(kPackagePinCount > 0, "the pins table is empty");
static_assert(AllPinsAreSha256Texts(), "a pin is not 64 lowercase hexadecimal digits");

}  // namespace
