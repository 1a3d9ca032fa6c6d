// Where events are kept: SQLite for one machine, PostgreSQL for several service instances
// sharing one database. Both hold the same table and answer the same questions.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct StoredEvent {
    int64_t received = 0;   // seconds since 1970-01-01 UTC
    std::string source;
    std::string category;
    std::string data;
    std::string txnid;
};

struct CategoryDataCount {
    std::string category;
    std::string data;
    int64_t count = 0;
};

struct DayCount {
    int64_t day = 0;   // days since 1970-01-01 UTC
    std::string category;
    std::string data;
    int64_t count = 0;
};

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One connection; use from one thread at a time. Every method throws StoreError on failure.
class EventStore {
public:
    virtual ~EventStore() = default;

    // Makes the table and its indexes when they are not there yet.
    virtual void CreateSchema() = 0;
    // Stores all the events in one transaction, or none of them. An event whose txnid is
    // already stored (a replay) is skipped.
    virtual void Append(const std::vector<StoredEvent>& events) = 0;
    // Events received in [from, to), counted by category and data.
    virtual std::vector<CategoryDataCount> CountByCategoryAndData(int64_t from, int64_t to) = 0;
    // The same by UTC day, for the categories the day-by-day line needs.
    virtual std::vector<DayCount> CountByDay(int64_t from, int64_t to) = 0;
    // Events received in [from, to) in the order they were stored.
    virtual std::vector<StoredEvent> Events(int64_t from, int64_t to) = 0;
    // Deletes the events received before cutoff; how many.
    virtual int64_t DeleteReceivedBefore(int64_t cutoff) = 0;
};

// The SQL both stores share. SQLite reads "$1" as a parameter named "1", bound by position.
namespace EventSql {
inline const char* const kInsertColumns = "INSERT INTO events (received, source, category, data, txnid) VALUES ";
inline const char* const kInsertOnConflict = " ON CONFLICT (txnid) DO NOTHING";
inline const char* const kCountByCategoryAndData =
    "SELECT category, data, COUNT(*) FROM events WHERE received >= $1 AND received < $2 GROUP BY category, data";
inline const char* const kCountByDay =
    "SELECT received / 86400, category, data, COUNT(*) FROM events WHERE received >= $1 AND received < $2 "
    "AND category IN ('Installer started', 'Restarting as administrator', 'ClickOnce installer executed') "
    "GROUP BY received / 86400, category, data";
inline const char* const kEvents =
    "SELECT received, source, category, data, txnid FROM events WHERE received >= $1 AND received < $2 ORDER BY id";
inline const char* const kDeleteBefore = "DELETE FROM events WHERE received < $1";
inline const char* const kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS events_received ON events (received)",
    "CREATE INDEX IF NOT EXISTS events_category_received ON events (category, received)"};
}  // namespace EventSql
