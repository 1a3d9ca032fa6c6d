#include "ProfilePaths.h"

#include <cctype>
#include <string_view>

namespace {

constexpr std::string_view kProfileRoots[] = {"users", "documents and settings", "docume~1"};
constexpr std::string_view kReplacement = "<user>";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Characters Windows never allows in a folder name end the name; so does the end of the text.
// A name followed by more words without a separator ("C:\Users\bob was denied") is taken whole:
// better a lost word than a kept name.
bool EndsName(char c)
{
    return IsSeparator(c) || static_cast<unsigned char>(c) < 0x20 || std::string_view(":*?\"<>|").find(c) != std::string_view::npos;
}

bool MatchesFolded(std::string_view text, size_t at, std::string_view lowerWord)
{
    if (text.size() - at < lowerWord.size()) return false;
    for (size_t i = 0; i < lowerWord.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != lowerWord[i]) return false;
    return true;
}

// Length of "<drive>:\<root>\" at `at`, or 0.
size_t ProfileRootLength(std::string_view text, size_t at)
{
    if (text.size() - at < 4 || !std::isalpha(static_cast<unsigned char>(text[at])) || text[at + 1] != ':' ||
        !IsSeparator(text[at + 2]))
        return 0;
    // A drive letter inside a longer word ("XC:\...") is no drive.
    if (at > 0 && std::isalnum(static_cast<unsigned char>(text[at - 1]))) return 0;
    for (const std::string_view root : kProfileRoots) {
        const size_t rootAt = at + 3;
        if (MatchesFolded(text, rootAt, root) && rootAt + root.size() < text.size() &&
            IsSeparator(text[rootAt + root.size()]))
            return 3 + root.size() + 1;
    }
    return 0;
}

}  // namespace

std::string ScrubProfilePaths(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t rootLength = ProfileRootLength(text, i);
        if (rootLength == 0) {
            out += text[i++];
            continue;
        }
        out.append(text, i, rootLength);
        size_t nameEnd = i + rootLength;
        while (nameEnd < text.size() && !EndsName(text[nameEnd])) ++nameEnd;
        if (nameEnd > i + rootLength) out += kReplacement;
        i = nameEnd;
    }
    return out;
}
