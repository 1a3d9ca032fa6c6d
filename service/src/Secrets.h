// The service's two secrets: the key shared with the installer, and the report's passwords.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

// The key: the file's first line without its line ending. Throws std::runtime_error when the
// file cannot be read or the key is empty.
std::string ReadKeyFile(const std::string& path);

// Report logins, one "name:pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>" a line (lines
// made by `fetchwright-events hash-password NAME`); blank lines and lines starting with # are
// skipped. Never holds a password in clear.
class ReportPasswords {
public:
    // Throws std::runtime_error naming the line that is not in that form.
    static ReportPasswords Load(const std::string& path);
    static ReportPasswords FromText(const std::string& text, const std::string& origin);

    // True for an HTTP Basic Authorization header value that names a user of the file with
    // its password. Thread-safe.
    bool Accepts(std::string_view authorization) const;

    static std::string MakeLine(const std::string& name, const std::string& password, unsigned iterations = 100000);

private:
    struct Login {
        unsigned iterations = 0;
        std::string salt;   // bytes
        std::string hash;   // bytes
    };
    static std::string Derive(const std::string& password, const Login& login);

    std::map<std::string, Login> m_logins;
    // Digests of header values that passed: a browser sends the same header with every request,
    // and deriving the key each time would cost tens of milliseconds.
    struct AcceptedCache {
        std::mutex mutex;
        std::set<std::string> digests;
    };
    std::unique_ptr<AcceptedCache> m_accepted = std::make_unique<AcceptedCache>();
};
