// The Python runtime as the ports of the shell's scripts see it: exception
// values and tracebacks, file helpers, repr()/str() and text helpers, and
// regular expressions with Python's \s and re.sub templates.
#pragma once

#include "accel/pyrt/exc.h"
#include "accel/pyrt/files.h"
#include "accel/pyrt/re.h"
#include "accel/pyrt/text.h"
