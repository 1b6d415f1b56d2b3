// The doctor's JSON report as Python reads it, for the whole-program
// tests of its steps: "N status" for each step, then each of its lines as
// "level text", indented by two blanks.
#pragma once

namespace doctorsteps {

constexpr const char* kLines =
    "import json, sys\n"
    "r = json.loads(sys.stdin.read())\n"
    "for s in r['steps']:\n"
    "    print(s['step'], s['status'])\n"
    "    for l in s['lines']:\n"
    "        print('  ' + l['level'] + ' ' + l['text'])\n";

}  // namespace doctorsteps
