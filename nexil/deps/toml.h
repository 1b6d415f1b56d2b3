// toml++ for nexil: every file of this program that reads TOML includes
// this header; its definitions are compiled in toml.cpp beside it.
#pragma once

#include "base/tomlpp.h"
