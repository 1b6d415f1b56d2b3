#!/bin/sh
# `niri-config get-binds` on a binds file of 300 binds (the binds fixture's
# kinds over and over: programs, the shell's calls, media keys, windows,
# workspaces, binds over several lines, commented binds), as a ratio to
# the accelerator's bare start (printing its usage).
set -eu
. "$(dirname "$0")/niri_home"
mkdir -p "$NIRI_DIR/config.d"
printf 'include "config.d/70-binds.kdl"\n' > "$NIRI_DIR/config.kdl"

# The fixture's bind lines, each under a key combination of its own.
/usr/bin/python3 - "$HERE/../tests/fixtures/niri/binds.kdl" "$NIRI_DIR/config.d/70-binds.kdl" <<'PY'
import re, sys
body = open(sys.argv[1]).read().split("binds {", 1)[1].rsplit("}", 1)[0]
binds, lines = [], body.split("\n")
i = 0
while i < len(lines):
    s = lines[i].strip()
    if re.match(r"(// )?[A-Za-z0-9_][A-Za-z0-9+_]*\s", s) and "{" in s:
        group = [lines[i]]
        if not re.search(r"\{[^}]*\}", s):
            while i + 1 < len(lines) and lines[i].strip() != "}":
                i += 1
                group.append(lines[i])
        binds.append(group)
    i += 1
out, n = ["// 300 binds", "binds {"], 0
while n < 300:
    for group in binds:
        if n == 300:
            break
        key = re.match(r"\s*(// )?([A-Za-z0-9_][A-Za-z0-9+_]*)", group[0]).group(2)
        out.append(group[0].replace(key, f"Mod+Ctrl+Alt+{key.replace('+', '_')}{n}", 1))
        out.extend(group[1:])
        n += 1
out.append("}")
open(sys.argv[2], "w").write("\n".join(out) + "\n")
PY

"$ACCEL" niri-config get-binds | /usr/bin/python3 -c \
    'import json, sys; n = len(json.load(sys.stdin)["binds"]); assert n == 300, n'

hyperfine -N --warmup 20 --runs 300 --export-json "$TMP/binds.json" \
    "$ACCEL" "$ACCEL niri-config get-binds" >/dev/null

/usr/bin/python3 - "$TMP/binds.json" <<'PY'
import json, sys
bare, binds = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
print(f"nexil-accel (usage)               median {bare*1e6:8.0f} us")
print(f"niri-config get-binds, 300 binds  median {binds*1e6:8.0f} us  ratio to the bare start {binds/bare:5.2f}")
PY
