// toml++ for the accelerator: every file that reads TOML includes this
// header; its definitions are compiled in toml.cpp beside it.
#pragma once

#include "base/tomlpp.h"
