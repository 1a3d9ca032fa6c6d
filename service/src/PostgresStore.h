// PostgreSQL store, for several service instances sharing one database.
#pragma once

#include "EventStore.h"

#include <memory>
#include <string>

// url: a libpq connection URI (postgresql://user@host:port/database?...).
std::unique_ptr<EventStore> OpenPostgresStore(const std::string& url);
