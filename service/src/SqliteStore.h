// SQLite store: write-ahead log, a commit made durable before Append returns.
#pragma once

#include "EventStore.h"

#include <memory>
#include <string>

std::unique_ptr<EventStore> OpenSqliteStore(const std::string& path, bool create);
