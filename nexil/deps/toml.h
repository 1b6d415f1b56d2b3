// toml++ as this program uses it: parse errors come back as values, not
// exceptions, and the library's definitions live in one unit (toml.cpp)
// rather than in every file that reads the catalogue.
#pragma once

#define TOML_EXCEPTIONS 0
#define TOML_HEADER_ONLY 0
#include <toml++/toml.h>
