/*
 * Implements EventStore over one SQLite connection in WAL mode with full sync. Append inserts a
 * batch inside one BEGIN IMMEDIATE transaction, through a statement prepared once and kept for the
 * connection's life. Reads prepare a statement per call, bind a from/to pair as its first two
 * parameters and hand each row to a callback. Every SQLite failure becomes a StoreError carrying
 * SQLite's own message. The connection is opened with NOMUTEX, so calls on one store must not
 * overlap across threads.
 */
#include "SqliteStore.h"

#include <sqlite3.h>

namespace {

struct StatementCloser {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

class SqliteStore final : public EventStore {
public:
    SqliteStore(const std::string& path, bool create)
    {
        // Without create, opening a path that holds no database fails instead of making one.
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
        // The handle is kept before rc is checked: SQLite usually returns one even on failure, so
        // Fail can read its message and the closer frees it.
        m_db.reset(db);
        if (rc != SQLITE_OK) Fail("cannot open " + path);
        sqlite3_extended_result_codes(m_db.get(), 1);
        // A locked database is retried for up to 10 seconds before a statement fails as busy.
        sqlite3_busy_timeout(m_db.get(), 10000);
        // WAL: readers never block the writer. FULL: the log is on the disk before a commit returns.
        Execute("PRAGMA journal_mode=WAL");
        Execute("PRAGMA synchronous=FULL");
    }

    void CreateSchema() override
    {
        Execute("CREATE TABLE IF NOT EXISTS events ("
                "id INTEGER PRIMARY KEY AUTOINCREMENT, received INTEGER NOT NULL, source TEXT NOT NULL, "
                "category TEXT NOT NULL, data TEXT NOT NULL, txnid TEXT NOT NULL UNIQUE)");
        for (const char* index : EventSql::kIndexes) Execute(index);
    }

    void Append(const std::vector<StoredEvent>& events) override
    {
        // Prepared on first use and reused for every batch; its parameters are numbered 1 to 5 in
        // order of appearance.
        if (!m_insert) m_insert = Prepare(std::string(EventSql::kInsertColumns) + "($1, $2, $3, $4, $5)" +
                                          EventSql::kInsertOnConflict);
        // IMMEDIATE takes the write lock at the start, so a batch waits here under the busy
        // timeout instead of failing partway through.
        Execute("BEGIN IMMEDIATE");
        try {
            for (const StoredEvent& event : events) {
                sqlite3_stmt* insert = m_insert.get();
                // Reset makes the statement ready for the next event; each binding is replaced
                // before the step.
                sqlite3_reset(insert);
                sqlite3_bind_int64(insert, 1, event.received);
                BindText(insert, 2, event.source);
                BindText(insert, 3, event.category);
                BindText(insert, 4, event.data);
                // SQLITE_STATIC makes SQLite read the strings in place, so each event's text must
                // stay alive until its step is done, as it does while the loop runs.
                BindText(insert, 5, event.txnid);
                if (sqlite3_step(insert) != SQLITE_DONE) Fail("cannot store an event");
            }
            sqlite3_reset(m_insert.get());
            Execute("COMMIT");
        } catch (...) {
            sqlite3_reset(m_insert.get());
            // A failed COMMIT (a full disk) may already have rolled back.
            if (!sqlite3_get_autocommit(m_db.get())) sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
            // Rethrown after the rollback, so the caller gets the StoreError.
            throw;
        }
    }

    std::vector<CategoryDataCount> CountByCategoryAndData(int64_t from, int64_t to) override
    {
        std::vector<CategoryDataCount> counts;
        Query(EventSql::kCountByCategoryAndData, from, to, [&](sqlite3_stmt* row) {
            counts.push_back({Text(row, 0), Text(row, 1), sqlite3_column_int64(row, 2)});
        });
        return counts;
    }

    std::vector<DayCount> CountByDay(int64_t from, int64_t to) override
    {
        std::vector<DayCount> counts;
        Query(EventSql::kCountByDay, from, to, [&](sqlite3_stmt* row) {
            counts.push_back({sqlite3_column_int64(row, 0), Text(row, 1), Text(row, 2), sqlite3_column_int64(row, 3)});
        });
        return counts;
    }

    std::vector<StoredEvent> Events(int64_t from, int64_t to) override
    {
        std::vector<StoredEvent> events;
        Query(EventSql::kEvents, from, to, [&](sqlite3_stmt* row) {
            events.push_back({sqlite3_column_int64(row, 0), Text(row, 1), Text(row, 2), Text(row, 3), Text(row, 4)});
        });
        return events;
    }

    int64_t DeleteReceivedBefore(int64_t cutoff) override
    {
        const Statement statement = Prepare(EventSql::kDeleteBefore);
        sqlite3_bind_int64(statement.get(), 1, cutoff);
        if (sqlite3_step(statement.get()) != SQLITE_DONE) Fail("cannot delete old events");
        // sqlite3_changes64 counts rows changed by the last statement on this connection, here the
        // DELETE.
        return sqlite3_changes64(m_db.get());
    }

private:
    struct DatabaseCloser {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };

    [[noreturn]] void Fail(const std::string& what) const
    {
        // m_db is null only when opening could not allocate a handle at all.
        throw StoreError("SQLite: " + what + ": " + (m_db ? sqlite3_errmsg(m_db.get()) : "out of memory"));
    }

    void Execute(const char* sql)
    {
        if (sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(std::string("cannot run ") + sql);
    }

    Statement Prepare(const std::string& sql)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db.get(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            Fail("cannot prepare " + sql);
        return Statement(statement);
    }

    static void BindText(sqlite3_stmt* statement, int index, const std::string& text)
    {
        sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    }

    static std::string Text(sqlite3_stmt* row, int column)
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
        // A NULL column becomes an empty string; taking the byte count keeps any embedded zero
        // bytes.
        return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(row, column))) : std::string();
    }

    template <typename OnRow>
    void Query(const char* sql, int64_t from, int64_t to, OnRow onRow)
    {
        const Statement statement = Prepare(sql);
        sqlite3_bind_int64(statement.get(), 1, from);
        sqlite3_bind_int64(statement.get(), 2, to);
        int rc;
        while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) onRow(statement.get());
        if (rc != SQLITE_DONE) Fail(std::string("cannot run ") + sql);
    }

    std::unique_ptr<sqlite3, DatabaseCloser> m_db;
    // Declared after m_db, so it is finalized before the connection closes.
    Statement m_insert;
};

}  // namespace

std::unique_ptr<EventStore> OpenSqliteStore(const std::string& path, bool create)
{
    return std::make_unique<SqliteStore>(path, create);
}
