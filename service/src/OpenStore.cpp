/*
 * Any kind other than Postgres opens SQLite, passing create on.
 */
#include "OpenStore.h"

#include "PostgresStore.h"
#include "SqliteStore.h"

std::unique_ptr<EventStore> OpenStore(const DatabaseUrl& url, bool create)
{
    if (url.kind == DatabaseUrl::Kind::Postgres) return OpenPostgresStore(url.target);
    return OpenSqliteStore(url.target, create);
}
