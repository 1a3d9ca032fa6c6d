#pragma once

#include "DatabaseUrl.h"
#include "EventStore.h"

#include <memory>

// create: the SQLite file may be made (the service itself); a report on its own only reads.
std::unique_ptr<EventStore> OpenStore(const DatabaseUrl& url, bool create);
