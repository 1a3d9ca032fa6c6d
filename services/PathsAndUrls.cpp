/*
 * Finds the file name after a URL's last slash and splits text into the tokens between delimiter
 * characters.
 */
#include "services/PathsAndUrls.h"

#include "services/InstallerException.h"

void GetFileNameFromUrl(LPCWSTR url, CString& fileName)
{
    const CString text(url);
    const int slash = text.ReverseFind(L'/');
    if (slash < 0) ThrowInstallerException(L"Invalid URL.");
    fileName = text.Mid(slash + 1);
}

void SplitString(CString text, LPCWSTR delimiters, CStringArray& tokens)
{
    int position = 0;
    for (;;) {
        const CString token = text.Tokenize(delimiters, position);
        // Tokenize skips runs of delimiters and sets position to -1 once the text is used up.
        if (position < 0) break;
        tokens.Add(token);
    }
}
