/*
 * Decides whether a relative path read from a manifest may be used under the install folder, and
 * turns a refusal into an installer exception. IsSafeRelativePath rejects rooted paths and any
 * path with a colon as a whole. It then splits the path on both separators and requires each
 * segment to pass IsPlainSegment. IsPlainSegment uses PercentDecoded for the dot segments and
 * IsDeviceName for reserved names. The Require functions are the throwing forms;
 * RequireFittingPath checks length alone.
 */
#include "workflow/ManifestPaths.h"

#include "services/InstallerException.h"
#include "services/PathsAndUrls.h"
#include "services/ProductNames.h"

#include <cwctype>

namespace {

// %XX escapes decoded, as a web server reads a path; anything malformed is kept as it is.
CString PercentDecoded(const CString& text)
{
    CString decoded;
    for (int i = 0; i < text.GetLength(); ++i) {
        // Both following characters must exist and be hex digits: "%2e" becomes ".", while a "%2"
        // at the end or a "%zz" stays as written.
        if (text[i] == L'%' && i + 2 < text.GetLength() && std::iswxdigit(text[i + 1]) && std::iswxdigit(text[i + 2])) {
            const wchar_t hex[3] = {text[i + 1], text[i + 2], L'\0'};
            // Two hex digits give one code unit from 0 to 0xFF; no multi-byte UTF-8 sequence is
            // assembled.
            decoded += static_cast<wchar_t>(std::wcstol(hex, nullptr, 16));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// Windows opens these names, with any extension, as devices rather than files.
bool IsDeviceName(const CString& segment)
{
    static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    const int dot = segment.Find(L'.');
    CString base = dot < 0 ? segment : segment.Left(dot);
    while (!base.IsEmpty() && base[base.GetLength() - 1] == L' ') base = base.Left(base.GetLength() - 1);
    base.MakeUpper();
    for (const wchar_t* device : kDevices)
        if (base == device) return true;
    // COM0 to COM9 and LPT0 to LPT9, superscript digits included.
    if (base.GetLength() == 4 && (base.Left(3) == L"COM" || base.Left(3) == L"LPT")) {
        const wchar_t digit = base[3];
        return (digit >= L'0' && digit <= L'9') || digit == L'\u00b9' || digit == L'\u00b2' || digit == L'\u00b3';
    }
    return false;
}

bool IsPlainSegment(const CString& segment)
{
    const CString decoded = PercentDecoded(segment);
    // This check is made after decoding, so "%2e%2E" is refused as ".." too; the later checks look
    // at the segment as written.
    if (decoded == L"." || decoded == L"..") return false;
    const wchar_t last = segment[segment.GetLength() - 1];
    if (last == L'.' || last == L' ') return false;
    for (int i = 0; i < segment.GetLength(); ++i) {
        const wchar_t ch = segment[i];
        if (ch < 0x20 || ch == L'<' || ch == L'>' || ch == L'"' || ch == L'|' || ch == L'?' || ch == L'*')
            return false;
    }
    return !IsDeviceName(segment);
}

}  // namespace

bool IsSafeRelativePath(const CString& path)
{
    // A colon anywhere covers both a drive ("C:x") and an alternate stream ("a.txt:s").
    if (path.IsEmpty() || path[0] == L'\\' || path[0] == L'/' || path.Find(L':') >= 0) return false;
    CStringArray segments;
    SplitString(path, L"\\/", segments);
    if (segments.IsEmpty()) return false;
    for (INT_PTR i = 0; i < segments.GetSize(); ++i)
        if (!IsPlainSegment(segments[i])) return false;
    return true;
}

void RequireSafeRelativePath(const CString& path)
{
    if (IsSafeRelativePath(path)) return;
    CString message;
    message.Format(L"Can not install %s %s, because its manifest names an unsafe path. Contact support. Path: %s",
                   kCompanyName, kProductName, path.GetString());
    ThrowInstallerException(message);
}

void RequireFittingPath(const CString& folder, const CString& path)
{
    // This is a plain sum of the two lengths against MAX_PATH. With a 200-character folder, a
    // 59-character path passes (259) and a 60-character one throws (260).
    if (folder.GetLength() + path.GetLength() < MAX_PATH) return;
    CString message;
    message.Format(L"Can not install %s %s, because its manifest names a path that is too long for this computer. "
                   L"Contact support. Path: %s",
                   kCompanyName, kProductName, path.GetString());
    ThrowInstallerException(message);
}
