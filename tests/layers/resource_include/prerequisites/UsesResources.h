// A prerequisite that takes the executable's resource ids: the layering check must refuse it.
#pragma once

#include "res/resource.h"
