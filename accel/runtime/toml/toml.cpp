// The one unit that compiles toml++'s definitions.
#define TOML_IMPLEMENTATION
#include "accel/runtime/toml/toml.h"
