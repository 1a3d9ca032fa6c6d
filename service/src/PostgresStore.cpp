/*
 * Implements the event store on PostgreSQL through libpqxx, with one connection per store object
 * that is opened lazily. Every operation goes through Run, which hands the connection to a lambda
 * that opens its own transaction and turns any failure into StoreError. A broken connection is
 * dropped so that the next call reconnects through Connection. CreateSchema, Append and
 * DeleteReceivedBefore commit a read-write transaction. The three reads go through Read, which
 * uses a read-only transaction and returns raw rows for the caller to convert by column position.
 * The constructor connects at once, so an unusable URL fails when the store is opened.
 */
#include "PostgresStore.h"

#include <pqxx/pqxx>

namespace {

// Parameters bound per event in Append: received, source, category, data and txnid, in that order,
// matching the values pushed for each event.
constexpr size_t kColumns = 5;
// Several instances may start at once: one at a time makes the schema.
constexpr long long kSchemaLockId = 0x4657455645;   // "FWEVE"

class PostgresStore final : public EventStore {
public:
    explicit PostgresStore(const std::string& url) : m_url(url) { Connection(); }

    void CreateSchema() override
    {
        Run([&](pqxx::connection& connection) {
            pqxx::work work(connection);
            // The advisory lock is held by the transaction and released at commit or rollback, so
            // a second instance waits here until the first has created the table and indexes.
            work.exec_params("SELECT pg_advisory_xact_lock($1)", kSchemaLockId);
            work.exec("CREATE TABLE IF NOT EXISTS events ("
                      "id BIGSERIAL PRIMARY KEY, received BIGINT NOT NULL, source TEXT NOT NULL, "
                      "category TEXT NOT NULL, data TEXT NOT NULL, txnid TEXT NOT NULL UNIQUE)");
            for (const char* index : EventSql::kIndexes) work.exec(index);
            work.commit();
        });
    }

    void Append(const std::vector<StoredEvent>& events) override
    {
        // With no events there are no row tuples to append, so it returns before building SQL or
        // touching the connection.
        if (events.empty()) return;
        // One statement for the whole batch: one round trip instead of one per event.
        std::string sql = EventSql::kInsertColumns;
        std::vector<std::string> values;
        values.reserve(events.size() * kColumns);
        for (size_t i = 0; i < events.size(); ++i) {
            // Placeholders are numbered from 1 across the whole statement: event 0 uses $1..$5 and
            // event 1 uses $6..$10, so first is i*5+1.
            const size_t first = i * kColumns + 1;
            sql += i ? ",(" : "(";
            // Only the first placeholder of each tuple gets a bigint cast, because every parameter
            // is bound as a string; for i = 1 this appends ($6::bigint,$7,$8,$9,$10).
            for (size_t column = 0; column < kColumns; ++column)
                sql += (column ? ",$" : "$") + std::to_string(first + column) + (column == 0 ? "::bigint" : "");
            sql += ")";
            const StoredEvent& event = events[i];
            values.insert(values.end(), {std::to_string(event.received), event.source, event.category, event.data,
                                         event.txnid});
        }
        sql += EventSql::kInsertOnConflict;
        Run([&](pqxx::connection& connection) {
            pqxx::work work(connection);
            // The strings are bound in order, so values must hold five entries per event in the
            // same order as the placeholders.
            work.exec_params(sql, pqxx::prepare::make_dynamic_params(values));
            work.commit();
        });
    }

    std::vector<CategoryDataCount> CountByCategoryAndData(int64_t from, int64_t to) override
    {
        std::vector<CategoryDataCount> counts;
        // Columns are read by position, so the query must select category, data and count in that
        // order.
        for (const auto& row : Read(EventSql::kCountByCategoryAndData, from, to))
            counts.push_back({row[0].as<std::string>(), row[1].as<std::string>(), row[2].as<int64_t>()});
        return counts;
    }

    std::vector<DayCount> CountByDay(int64_t from, int64_t to) override
    {
        std::vector<DayCount> counts;
        for (const auto& row : Read(EventSql::kCountByDay, from, to))
            counts.push_back({row[0].as<int64_t>(), row[1].as<std::string>(), row[2].as<std::string>(), row[3].as<int64_t>()});
        return counts;
    }

    std::vector<StoredEvent> Events(int64_t from, int64_t to) override
    {
        std::vector<StoredEvent> events;
        for (const auto& row : Read(EventSql::kEvents, from, to))
            events.push_back({row[0].as<int64_t>(), row[1].as<std::string>(), row[2].as<std::string>(),
                              row[3].as<std::string>(), row[4].as<std::string>()});
        return events;
    }

    int64_t DeleteReceivedBefore(int64_t cutoff) override
    {
        int64_t deleted = 0;
        Run([&](pqxx::connection& connection) {
            pqxx::work work(connection);
            // affected_rows is the number of rows the DELETE removed; it is returned only once the
            // commit has succeeded.
            deleted = static_cast<int64_t>(work.exec_params(EventSql::kDeleteBefore, cutoff).affected_rows());
            work.commit();
        });
        return deleted;
    }

private:
    // Opens the connection on first use or after Run dropped a broken one. A failed open becomes
    // StoreError and leaves m_connection empty, so the next call tries again.
    pqxx::connection& Connection()
    {
        if (!m_connection) {
            try {
                m_connection = std::make_unique<pqxx::connection>(m_url);
            } catch (const std::exception& error) {
                throw StoreError(std::string("PostgreSQL: cannot connect: ") + error.what());
            }
        }
        return *m_connection;
    }

    // Runs one transaction; a connection that broke is made again for the next one.
    template <typename Body>
    void Run(Body body)
    {
        try {
            body(Connection());
        } catch (const pqxx::broken_connection& error) {
            // Resetting makes the next Connection call open a fresh connection instead of reusing
            // the broken one.
            m_connection.reset();
            throw StoreError(std::string("PostgreSQL: connection lost: ") + error.what());
        } catch (const StoreError&) {
            // A StoreError raised by Connection passes through unchanged, so its message is not
            // prefixed twice.
            throw;
        } catch (const std::exception& error) {
            throw StoreError(std::string("PostgreSQL: ") + error.what());
        }
    }

    pqxx::result Read(const char* sql, int64_t from, int64_t to)
    {
        pqxx::result result;
        Run([&](pqxx::connection& connection) {
            // The read-only transaction is never committed and ends when work goes out of scope;
            // result stays usable after that.
            pqxx::read_transaction work(connection);
            result = work.exec_params(sql, from, to);
        });
        return result;
    }

    std::string m_url;
    std::unique_ptr<pqxx::connection> m_connection;
};

}  // namespace

// The store class is reachable only through this function; a failed connection throws StoreError
// from here.
std::unique_ptr<EventStore> OpenPostgresStore(const std::string& url)
{
    return std::make_unique<PostgresStore>(url);
}
