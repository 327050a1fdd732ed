// The error classes of the public face: the general error and the
// data-access error (database_error.h), and the engine's error with its codes
// and texts (engine_error.h).
#pragma once

#include "engine/base/database_error.h"
#include "engine/base/engine_error.h"
