/*
 * Finds the bytes of the fake packages the build lays out, and parses the JSON lines those
 * packages write when they run. FakePackageBytes maps an http URL onto the package tree and reads
 * the file whole. ReadFakePackageRuns splits a record file into lines, and RecordReader turns each
 * line into a map from member name to that member's raw JSON text. The static AsString and
 * AsStrings then parse the strings and string lists that the run fields need. Short or malformed
 * records throw std::runtime_error.
 */
#include "support/FakePackages.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

std::wstring Widen(const std::string& utf8)
{
    // A zero length would make MultiByteToWideChar fail, so empty text returns before the sizing
    // call.
    if (utf8.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], size);
    return wide;
}

std::string ReadWholeFile(const std::wstring& path)
{
    // Sharing writes as well as reads lets a record file be read even while a package still holds
    // it open for writing.
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open a file");
    std::string bytes;
    char chunk[65536];
    DWORD read = 0;
    while (::ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read > 0) bytes.append(chunk, read);
    ::CloseHandle(file);
    return bytes;
}

// The few JSON forms the records use: strings with the writer's escapes, numbers, booleans
// and lists of those.
class RecordReader {
public:
    explicit RecordReader(const std::string& text) : m_text(text) {}

    // Each value is kept as its raw text and parsed later by type, so {"exitCode": -5, "errors":
    // []} gives "-5" and "[]". When a name repeats, the last value wins.
    std::map<std::string, std::string> Members()   // name -> the value's JSON text
    {
        std::map<std::string, std::string> members;
        Expect('{');
        while (Peek() != '}') {
            const std::string name = Narrow(String());
            Expect(':');
            const size_t start = Skip();
            members[name] = m_text.substr(start, m_position - start);
            // A comma after a member is optional, and no comma is required between members either.
            if (Peek() == ',') ++m_position;
        }
        return members;
    }

    static std::wstring AsString(const std::string& json)
    {
        RecordReader reader(json);
        return reader.String();
    }
    // Parses a list of strings such as ["a", "b"]; "[]" gives an empty vector.
    static std::vector<std::wstring> AsStrings(const std::string& json)
    {
        RecordReader reader(json);
        std::vector<std::wstring> items;
        reader.Expect('[');
        while (reader.Peek() != ']') {
            items.push_back(reader.String());
            if (reader.Peek() == ',') ++reader.m_position;
        }
        return items;
    }

private:
    char Peek()
    {
        while (m_position < m_text.size() && (m_text[m_position] == ' ' || m_text[m_position] == '\n')) ++m_position;
        if (m_position >= m_text.size()) throw std::runtime_error("a record ends early");
        return m_text[m_position];
    }
    void Expect(char c)
    {
        if (Peek() != c) throw std::runtime_error("a record is malformed");
        ++m_position;
    }
    // Copies each wide character into a char, which is how member names become map keys.
    static std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

    std::wstring String()
    {
        Expect('"');
        std::string utf8;
        while (m_position < m_text.size() && m_text[m_position] != '"') {
            char c = m_text[m_position++];
            if (c == '\\') {
                const char escaped = m_text.at(m_position++);
                switch (escaped) {
                case 'n': c = '\n'; break;
                case 'r': c = '\r'; break;
                case 't': c = '\t'; break;
                case 'u':
                    c = static_cast<char>(std::strtol(m_text.substr(m_position, 4).c_str(), nullptr, 16));
                    m_position += 4;
                    break;
                default: c = escaped;
                }
            }
            utf8 += c;
        }
        Expect('"');
        return Widen(utf8);
    }

    // Past one value; where it began.
    size_t Skip()
    {
        // Strings are parsed fully and lists are skipped element by element. Anything else, such
        // as a number or a boolean, runs up to the next comma, closing brace or bracket, space or
        // newline.
        const char first = Peek();
        const size_t start = m_position;
        if (first == '"') {
            String();
        } else if (first == '[') {
            ++m_position;
            while (Peek() != ']') {
                Skip();
                if (Peek() == ',') ++m_position;
            }
            ++m_position;
        } else {
            while (m_position < m_text.size() && std::strchr(",}] \n", m_text[m_position]) == nullptr) ++m_position;
        }
        return start;
    }

    const std::string& m_text;
    size_t m_position = 0;
};

}  // namespace

std::string FakePackageBytes(LPCWSTR url)
{
    std::wstring place(url);
    const std::wstring scheme = L"http://";
    if (place.compare(0, scheme.size(), scheme) != 0) throw std::runtime_error("not an http URL");
    place.erase(0, scheme.size());
    std::wstring path = Widen(FETCHWRIGHT_PACKAGES_DIR);
    // A Unix build path is reached from the Windows side through Z:, which turns /build/packages
    // into Z:/build/packages.
    if (!path.empty() && path[0] == L'/') path = L"Z:" + path;   // the build tree, through Wine's Z: drive
    return ReadWholeFile(path + L"/" + place);
}

std::vector<FakePackageRun> ReadFakePackageRuns(const std::wstring& folder, const std::wstring& package)
{
    const std::wstring path = folder + L"\\" + package + L".jsonl";
    // A package that never ran writes no record file, so a missing file means no runs instead of
    // an error.
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
    const std::string text = ReadWholeFile(path);
    std::vector<FakePackageRun> runs;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        // Skips blank lines, including the one after a trailing newline.
        if (line.empty()) continue;
        std::map<std::string, std::string> members = RecordReader(line).Members();
        FakePackageRun run;
        // Each string field must be present. An absent name inserts empty text, and AsString on
        // empty text throws "a record ends early".
        run.commandLine = RecordReader::AsString(members["commandLine"]);
        run.arguments = RecordReader::AsStrings(members["arguments"]);
        run.workingFolder = RecordReader::AsString(members["workingFolder"]);
        run.path = RecordReader::AsString(members["path"]);
        run.temp = RecordReader::AsString(members["temp"]);
        run.tmp = RecordReader::AsString(members["tmp"]);
        run.sha256 = RecordReader::AsString(members["sha256"]);
        run.helperDll = RecordReader::AsString(members["helperDll"]);
        // A non-numeric exit code parses as 0 instead of throwing.
        run.exitCode = std::atoll(members["exitCode"].c_str());
        run.errors = RecordReader::AsStrings(members["errors"]);
        runs.push_back(run);
    }
    return runs;
}
