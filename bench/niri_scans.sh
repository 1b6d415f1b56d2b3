#!/bin/sh
# How the niri configuration's scans grow with the file: `niri-config
# get-window-rules` over a rules file of 2,000 and of 20,000 window rules,
# and `niri-keybinds` over a configuration of 2,000 and of 20,000 include
# lines (each naming one of a few small files) before its binds block.
# Each scan is one pass: ten times the file should cost about ten times.
set -eu
. "$(dirname "$0")/niri_home"
mkdir -p "$NIRI_DIR/config.d" "$TMP/includes"

/usr/bin/python3 - "$NIRI_DIR" "$TMP/includes" <<'PY'
import os, sys
niri, includes = sys.argv[1], sys.argv[2]
kinds = [
    'window-rule {{\n    match app-id="app-{n}"\n    opacity 0.{d}\n}}\n',
    'window-rule {{\n    // rule {n}\n    geometry-corner-radius {d}\n    clip-to-geometry true\n}}\n',
    'window-rule {{\n    match is-active=false\n    opacity 0.9\n}}\n',
    'window-rule {{\n    exclude title="t{n}"\n    background-effect {{\n        blur true\n    }}\n}}\n',
]
for count in (2000, 20000):
    with open(f"{niri}/rules-{count}.kdl", "w") as f:
        for n in range(count):
            f.write(kinds[n % len(kinds)].format(n=n, d=n % 10))
for k in range(10):
    with open(f"{includes}/part-{k}.kdl", "w") as f:
        f.write(f"// part {k}\nlayout {{\n    gaps {k}\n}}\n")
binds = "".join(f"    Mod+Ctrl+F{n} {{ spawn \"app-{n}\"; }}\n" for n in range(1, 13))
for count in (2000, 20000):
    with open(f"{includes}/config-{count}.kdl", "w") as f:
        for n in range(count):
            f.write(f'include "part-{n % 10}.kdl"\n')
        f.write("binds {\n" + binds + "}\n")
PY
printf 'include "config.d/30-window-rules.kdl"\n' > "$NIRI_DIR/config.kdl"

# The rules file of $1 rules in place.
rules() { cp "$NIRI_DIR/rules-$1.kdl" "$NIRI_DIR/config.d/30-window-rules.kdl"; }
rules 2000
"$ACCEL" niri-config get-window-rules | /usr/bin/python3 -c \
    'import json, sys; d = json.load(sys.stdin); assert d["corner_radius"] == 1 and d["blur"] is False, d'
"$ACCEL" niri-keybinds "$TMP/includes/config-2000.kdl" | /usr/bin/python3 -c \
    'import json, sys; d = json.load(sys.stdin); n = sum(len(c["keybinds"]) for g in d["children"] for c in g["children"]); assert n == 12, n'

for count in 2000 20000; do
    rules $count
    hyperfine -N --warmup 1 -m 3 -M 20 --export-json "$TMP/rules-$count.json" \
        "$ACCEL niri-config get-window-rules" >/dev/null
    hyperfine -N --warmup 1 -m 3 -M 20 --export-json "$TMP/includes-$count.json" \
        "$ACCEL niri-keybinds $TMP/includes/config-$count.kdl" >/dev/null
done

/usr/bin/python3 - "$TMP" <<'PY'
import json, sys
median = lambda name: json.load(open(f"{sys.argv[1]}/{name}.json"))["results"][0]["median"]
for what, name in (("niri-config get-window-rules, window rules", "rules"), ("niri-keybinds, include lines", "includes")):
    small, big = median(f"{name}-2000"), median(f"{name}-20000")
    print(f"{what + ':':45} 2,000 {small*1e3:9.1f} ms   20,000 {big*1e3:9.1f} ms   ratio {big/small:6.1f}")
PY
