// toml++ as the accelerator uses it: parse errors come back as values, not
// exceptions, and the library's definitions live in one unit (toml.cpp)
// instead of being compiled again by every file that reads TOML.
#pragma once

#define TOML_EXCEPTIONS 0
#define TOML_HEADER_ONLY 0
#include <toml++/toml.h>
