// The Python runtime as the ports of the shell's scripts see it: exception
// values and tracebacks, standard output, file helpers, repr()/str() and
// text helpers, and regular expressions with Python's \s and re.sub
// templates.
#pragma once

#include "accel/pyrt/exc.h"
#include "accel/pyrt/files.h"
#include "accel/pyrt/re.h"
#include "accel/pyrt/stdout.h"
#include "accel/pyrt/text.h"
