// The --database setting: sqlite:///absolute/path.db, sqlite://relative/path.db, or a
// PostgreSQL connection URI (postgresql://... or postgres://...).
#pragma once

#include <optional>
#include <string>

struct DatabaseUrl {
    enum class Kind { Sqlite, Postgres } kind = Kind::Sqlite;
    std::string target;   // the SQLite file, or the whole PostgreSQL URI
};

std::optional<DatabaseUrl> ParseDatabaseUrl(const std::string& url);
// The URL without a password, for messages.
std::string RedactedDatabaseUrl(const std::string& url);
