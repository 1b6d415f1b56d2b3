// The one unit that compiles toml++'s definitions for this program.
#define TOML_IMPLEMENTATION
#include "nexil/deps/toml.h"
