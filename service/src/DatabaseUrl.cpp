/*
 * Recognises the two database URL forms and hides the password in a URL when it is printed.
 */
#include "DatabaseUrl.h"

std::optional<DatabaseUrl> ParseDatabaseUrl(const std::string& url)
{
    const std::string sqlite = "sqlite://";
    if (url.compare(0, sqlite.size(), sqlite) == 0) {
        if (url.size() == sqlite.size()) return std::nullopt;
        return DatabaseUrl{DatabaseUrl::Kind::Sqlite, url.substr(sqlite.size())};
    }
    for (const char* scheme : {"postgresql://", "postgres://"}) {
        if (url.rfind(scheme, 0) == 0) return DatabaseUrl{DatabaseUrl::Kind::Postgres, url};
    }
    return std::nullopt;
}

std::string RedactedDatabaseUrl(const std::string& url)
{
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) return url;
    const size_t authorityEnd = url.find_first_of("/?", schemeEnd + 3);
    const size_t at = url.rfind('@', authorityEnd == std::string::npos ? url.size() : authorityEnd);
    if (at == std::string::npos || at < schemeEnd) return url;
    const size_t colon = url.find(':', schemeEnd + 3);
    if (colon == std::string::npos || colon > at) return url;
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}
