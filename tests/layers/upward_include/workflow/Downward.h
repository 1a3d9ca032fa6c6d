// A stage that uses a service, as it may.
#pragma once

#include "services/Upward.h"
