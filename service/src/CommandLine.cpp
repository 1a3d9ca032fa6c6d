/*
 * Parses the service's command line into Options. An optional leading command word comes first,
 * then --name value pairs are gathered into a map. Each command takes from the map the options it
 * knows, so anything left over is rejected as unknown or misplaced. Serving also checks the option
 * combinations the report listener needs. ListenAddress splits HOST:PORT and tells whether the
 * host is a loopback one.
 */
#include "CommandLine.h"

#include "DatabaseUrl.h"

#include <arpa/inet.h>

#include <cstring>
#include <map>

const char* const kUsage =
    "usage: fetchwright-events [--listen HOST:PORT] [--database URL] --key-file FILE [--passwords-file FILE]\n"
    "                          [--report-listen HOST:PORT [--tls-cert FILE --tls-key FILE]]\n"
    "                          [--retention-days N] [--max-connections N]\n"
    "       fetchwright-events report [--database URL] [--from YYYY-MM-DD] [--to YYYY-MM-DD]\n"
    "       fetchwright-events hash-password NAME    (reads the password from standard input)\n"
    "\n"
    "  --listen          where the installer's events arrive (default 127.0.0.1:8080); the report is\n"
    "                    served here too when HOST is a loopback address\n"
    "  --database        sqlite:///path/events.db (default: events.db in the working folder) or\n"
    "                    postgresql://user@host:port/database\n"
    "  --key-file        the key the installer was built with (FETCHWRIGHT_EVENTS_KEY), on its first line\n"
    "  --passwords-file  report logins, lines made by hash-password; without it no report is served\n"
    "  --report-listen   a listener of its own for the report: with --tls-cert and --tls-key over TLS,\n"
    "                    otherwise only on a loopback address (for a TLS proxy in front)\n"
    "  --retention-days  events older than this are deleted (default 400)\n"
    "  --max-connections connections served at once (default 1024)\n";

bool ListenAddress::IsLoopback() const
{
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::optional<ListenAddress> ParseListenAddress(const std::string& text)
{
    // The last colon separates the port, so an unbracketed IPv6 host such as ::1:9000 still
    // parses, giving host ::1. A leading colon, meaning an empty host, is refused.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    std::string host = text.substr(0, colon);
    // Brackets are stripped, so [::1]:8080 gives host ::1; a bare [] is kept as it is.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string port = text.substr(colon + 1);
    // At most five digits keeps std::stoi in range, and any number from 0 to 65535 is accepted.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const int number = std::stoi(port);
    if (number > 65535) return std::nullopt;
    return ListenAddress{host, number};
}

namespace {

bool ParseCount(const std::string& text, int minimum, int maximum, int& value)
{
    // Nine digits at most cannot overflow int, so std::stoi does not throw here.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoi(text);
    return value >= minimum && value <= maximum;
}

}  // namespace

std::optional<Options> ParseCommandLine(int argc, const char* const* argv, std::string& error)
{
    Options options;
    int i = 1;
    // A command word counts only as the first argument; without one the command stays Serve.
    if (i < argc && std::strcmp(argv[i], "report") == 0) {
        options.command = Options::Command::Report;
        ++i;
    } else if (i < argc && std::strcmp(argv[i], "hash-password") == 0) {
        options.command = Options::Command::HashPassword;
        if (++i >= argc) {
            error = "hash-password needs a login name";
            return std::nullopt;
        }
        // hash-password takes the login name from the next argument, before any options.
        options.loginName = argv[i++];
    }
    std::map<std::string, std::string> values;
    for (; i < argc; ++i) {
        const std::string name = argv[i];
        // --help or -h anywhere among the options wins at once, and the rest of the arguments are
        // not checked.
        if (name == "--help" || name == "-h") {
            options.command = Options::Command::Help;
            return options;
        }
        // Every other argument must be a --name followed by a value, and a repeated name keeps its
        // last value.
        if (name.rfind("--", 0) != 0 || i + 1 >= argc) {
            error = "unexpected argument " + name;
            return std::nullopt;
        }
        values[name] = argv[++i];
    }
    const bool serving = options.command == Options::Command::Serve;
    // take moves an option out of values, so each option a command reads is removed and only
    // unread ones remain for the final check.
    const auto take = [&](const char* name, std::string& into) {
        const auto found = values.find(name);
        if (found == values.end()) return false;
        into = found->second;
        values.erase(found);
        return true;
    };
    std::string text;
    // Every command takes --database, and the default is checked just like a given value.
    take("--database", options.database);
    if (!ParseDatabaseUrl(options.database)) {
        error = "--database must be sqlite:///path or postgresql://...";
        return std::nullopt;
    }
    // --from and --to are passed on as given, and only the report takes them.
    if (options.command == Options::Command::Report) {
        take("--from", options.from);
        take("--to", options.to);
    }
    if (serving) {
        if (take("--listen", text)) {
            const auto address = ParseListenAddress(text);
            if (!address) {
                error = "--listen must be HOST:PORT";
                return std::nullopt;
            }
            options.listen = *address;
        }
        if (take("--report-listen", text)) {
            options.reportListen = ParseListenAddress(text);
            if (!options.reportListen) {
                error = "--report-listen must be HOST:PORT";
                return std::nullopt;
            }
        }
        take("--key-file", options.keyFile);
        take("--passwords-file", options.passwordsFile);
        take("--tls-cert", options.tlsCertificate);
        take("--tls-key", options.tlsKey);
        // Retention must be 1 to 100000 days, and connections 1 to 1000000.
        if (take("--retention-days", text) && !ParseCount(text, 1, 100000, options.retentionDays)) {
            error = "--retention-days must be a number of days from 1";
            return std::nullopt;
        }
        if (take("--max-connections", text) && !ParseCount(text, 1, 1000000, options.maxConnections)) {
            error = "--max-connections must be a number from 1";
            return std::nullopt;
        }
        // Leftover options are reported here, before the required-option checks, so a mistyped
        // name is named instead of being reported as a missing key file.
        if (!values.empty()) {
            error = "unknown or misplaced option " + values.begin()->first;
            return std::nullopt;
        }
        if (options.keyFile.empty()) {
            error = "--key-file is required (the key is never given on the command line)";
            return std::nullopt;
        }
        // The certificate and the key must both be given or both be left out.
        if (options.tlsCertificate.empty() != options.tlsKey.empty()) {
            error = "--tls-cert and --tls-key go together";
            return std::nullopt;
        }
        if (!options.tlsCertificate.empty() && !options.reportListen) {
            error = "--tls-cert and --tls-key are for the report's own listener: add --report-listen";
            return std::nullopt;
        }
        // A report listener without TLS is allowed only on a loopback host, and any report
        // listener needs a passwords file.
        if (options.reportListen && options.tlsCertificate.empty() && !options.reportListen->IsLoopback()) {
            error = "the report is served without TLS only on a loopback address: give --tls-cert and --tls-key, "
                    "or a loopback --report-listen behind your TLS proxy";
            return std::nullopt;
        }
        if (options.reportListen && options.passwordsFile.empty()) {
            error = "--report-listen needs --passwords-file";
            return std::nullopt;
        }
    }
    // For report and hash-password, options that only serving reads, such as --listen, end up here
    // as errors.
    if (!values.empty()) {
        error = "unknown or misplaced option " + values.begin()->first;
        return std::nullopt;
    }
    return options;
}
