// The Python runtime as the ports of the shell's scripts see it: exception
// values and tracebacks, standard output, file helpers, repr()/str() and
// text helpers, and regular expressions with Python's \s and re.sub
// templates.
#pragma once

#include "accel/runtime/pyrt/exc.h"
#include "accel/runtime/pyrt/files.h"
#include "accel/runtime/pyrt/re.h"
#include "accel/runtime/pyrt/stdout.h"
#include "accel/runtime/pyrt/text.h"
