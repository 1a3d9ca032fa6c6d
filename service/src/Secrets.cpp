/*
 * Loads the two secrets the service checks: the installer key, cut from a file's first line, and
 * report logins parsed from text into salted PBKDF2-SHA256 hashes kept by name. Accepts takes an
 * HTTP Basic header value and first looks up its SHA-256 in a shared set of values that passed
 * before. Only on a miss does it decode the value and derive the key, so a repeated header costs
 * one hash. MakeLine writes lines in the same form FromText reads, with a fresh random salt and
 * lowercase hex.
 */
#include "Secrets.h"

#include "Base64.h"
#include "Mac.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
// Length of a stored hash and of every derived key: 32 bytes, which is 64 hex characters in a file
// line.
constexpr size_t kHashBytes = 32;

std::string ReadWholeFile(const std::string& path, const char* what)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream) throw std::runtime_error(std::string("cannot read the ") + what + " " + path);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// Only lowercase hex is taken, as MakeLine writes it. "0aff" gives the bytes 0x0a and 0xff, while
// "0AFF" or an odd length throws std::invalid_argument, which FromText turns into its line error.
std::string FromHex(std::string_view hex)
{
    if (hex.size() % 2) throw std::invalid_argument("odd");
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const std::string pair(hex.substr(i, 2));
        if (pair.find_first_not_of("0123456789abcdef") != std::string::npos) throw std::invalid_argument("hex");
        bytes += static_cast<char>(std::stoi(pair, nullptr, 16));
    }
    return bytes;
}

std::string Sha256(std::string_view text)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

}  // namespace

std::string ReadKeyFile(const std::string& path)
{
    std::string key = ReadWholeFile(path, "key file");
    // Everything from the first CR or LF on is dropped, so "abc\r\nrest" gives "abc"; a file that
    // begins with a line ending leaves an empty key and throws.
    key = key.substr(0, key.find_first_of("\r\n"));
    if (key.empty()) throw std::runtime_error("the key file " + path + " holds no key on its first line");
    return key;
}

ReportPasswords ReportPasswords::Load(const std::string& path)
{
    return FromText(ReadWholeFile(path, "passwords file"), path);
}

ReportPasswords ReportPasswords::FromText(const std::string& text, const std::string& origin)
{
    ReportPasswords passwords;
    std::istringstream lines(text);
    std::string line;
    // number counts every line, skipped ones included, so an error names the line as an editor
    // shows it.
    for (int number = 1; std::getline(lines, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const auto bad = [&] {
            return std::runtime_error(origin + ":" + std::to_string(number) +
                                      ": not \"name:pbkdf2-sha256$<iterations>$<salt>$<hash>\" "
                                      "(make lines with: fetchwright-events hash-password NAME)");
        };
        const size_t colon = line.find(':');
        if (colon == 0 || colon == std::string::npos) throw bad();
        std::istringstream fields(line.substr(colon + 1));
        std::string scheme, iterations, salt, hash;
        // The name is everything before the first colon. The rest must split on '$' into exactly
        // four fields, and the last runs to the end of the line and may hold no further '$'.
        if (!std::getline(fields, scheme, '$') || scheme != kScheme || !std::getline(fields, iterations, '$') ||
            !std::getline(fields, salt, '$') || !std::getline(fields, hash) || hash.find('$') != std::string::npos)
            throw bad();
        Login login;
        try {
            size_t used = 0;
            const unsigned long count = std::stoul(iterations, &used);
            // The whole field must be read as the number, so "5000x" fails the length check, and
            // the count must lie in 1000..10000000. The runtime_error thrown here is not caught
            // below and leaves unchanged.
            if (used != iterations.size() || count < 1000 || count > 10000000) throw bad();
            login.iterations = static_cast<unsigned>(count);
            login.salt = FromHex(salt);
            login.hash = FromHex(hash);
        } catch (const std::invalid_argument&) {
            throw bad();
        } catch (const std::out_of_range&) {
            throw bad();
        }
        // A salt needs at least 8 bytes (16 hex characters) and a hash exactly 32; a name given on
        // two lines keeps its last one.
        if (login.salt.size() < 8 || login.hash.size() != kHashBytes) throw bad();
        passwords.m_logins[line.substr(0, colon)] = std::move(login);
    }
    if (passwords.m_logins.empty()) throw std::runtime_error(origin + " names no login");
    return passwords;
}

std::string ReportPasswords::Derive(const std::string& password, const Login& login)
{
    unsigned char out[kHashBytes];
    // A failed derivation returns an empty string instead of a 32-byte key.
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(login.salt.data()), static_cast<int>(login.salt.size()),
                          static_cast<int>(login.iterations), EVP_sha256(), sizeof out, out) != 1)
        return {};
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

bool ReportPasswords::Accepts(std::string_view authorization) const
{
    constexpr std::string_view kBasic = "Basic ";
    if (authorization.substr(0, kBasic.size()) != kBasic) return false;
    // The cache key is the digest of the whole header value, so a changed name or password is a
    // miss.
    const std::string digest = Sha256(authorization);
    {
        const std::lock_guard<std::mutex> lock(m_accepted->mutex);
        // The lock covers only the lookup and is released before the slow derivation, so several
        // requests can derive at once.
        if (m_accepted->digests.count(digest)) return true;
    }
    const auto credentials = DecodeBase64(authorization.substr(kBasic.size()));
    if (!credentials) return false;
    const size_t colon = credentials->find(':');
    if (colon == std::string::npos) return false;
    const auto login = m_logins.find(credentials->substr(0, colon));
    // An unknown name costs the same derivation as a known one.
    static const Login nobody{100000, std::string(16, '\0'), std::string(kHashBytes, '\0')};
    const Login& expected = login == m_logins.end() ? nobody : login->second;
    const bool matches = SameSecret(Derive(credentials->substr(colon + 1), expected), expected.hash);
    // A match against the placeholder login still refuses, since the name is unknown; only
    // accepted header values reach the cache.
    if (!matches || login == m_logins.end()) return false;
    const std::lock_guard<std::mutex> lock(m_accepted->mutex);
    // Past 1000 entries the whole set is emptied rather than trimmed; each browser's next request
    // derives once more and refills it.
    if (m_accepted->digests.size() > 1000) m_accepted->digests.clear();
    m_accepted->digests.insert(digest);
    return true;
}

std::string ReportPasswords::MakeLine(const std::string& name, const std::string& password, unsigned iterations)
{
    if (name.empty() || name.find(':') != std::string::npos) throw std::runtime_error("a login name may not be empty or hold ':'");
    Login login;
    login.iterations = iterations;
    unsigned char salt[16];
    // 16 random bytes from OpenSSL; failure throws, so no line is made without a random salt.
    if (RAND_bytes(salt, sizeof salt) != 1) throw std::runtime_error("no random bytes for the salt");
    login.salt.assign(reinterpret_cast<const char*>(salt), sizeof salt);
    const std::string hash = Derive(password, login);
    // The default of 100000 iterations lies in the range FromText accepts; a count outside
    // 1000..10000000 gives a line that Load refuses.
    return name + ":" + std::string(kScheme) + "$" + std::to_string(iterations) + "$" + HexLower(salt, sizeof salt) +
           "$" + HexLower(reinterpret_cast<const unsigned char*>(hash.data()), hash.size());
}
