// A service that reaches up into the workflow: the layering check must refuse it.
#pragma once

#include "framework/String.h"
#include "workflow/InstallerUi.h"
