#!/bin/sh
# `nexil hub check` on a branch that adds 500 lines to one item of a
# generated 200-item hub (the copy index over every other item's code is
# its cost) against `git diff -U0` of the same change. Median wall times
# and their ratio.
set -eu
. "$(dirname "$0")/hub_home"
HUB="$TMP/hub"

/usr/bin/python3 - "$HUB" <<'PY'
import json, os, random, struct, sys
root = sys.argv[1]
rng = random.Random(7)
os.makedirs(os.path.join(root, "schema"))
open(os.path.join(root, "schema/hub.schema.json"), "w").write("{}")
png = b"\x89PNG\r\n\x1a\n" + b"\0\0\0\x0dIHDR" + struct.pack(">II", 1280, 800) + b"\x08\x02\0\0\0"
words = ["clock", "panel", "weather", "music", "quiet", "glass", "night", "battery", "dock"]
for i in range(200):
    iid = f"item-{i:03d}"
    d = os.path.join(root, "widgets", iid)
    os.makedirs(os.path.join(d, "lib"))
    json.dump({"version": "1.0.0", "summary": "A generated item for the bench", "authors": ["tarn"],
               "license": "MIT", "preview": "preview.png"}, open(os.path.join(d, "hub.json"), "w"))
    json.dump({"name": f"Item {i}", "version": "1.0.0"}, open(os.path.join(d, "widget.json"), "w"))
    open(os.path.join(d, "README.md"), "w").write("# item\n")
    open(os.path.join(d, "preview.png"), "wb").write(png)
    pascal = "".join(p.capitalize() for p in iid.split("-"))
    open(os.path.join(d, pascal + ".qml"), "w").write(f'Item {{ property string configEntryName: "custom.{iid}" }}\n')
    for k in range(20):
        lines = [f"    property string {rng.choice(words)}{n}: \"{i} {k} {n}\"" for n in range(60)]
        open(os.path.join(d, "lib", f"Part{k}.qml"), "w").write("Item {\n" + "\n".join(lines) + "\n}\n")
PY

git() { command git -C "$HUB" -c user.name=bench -c user.email=bench@example.org "$@"; }
git init -q -b main
git add -A
git commit -qm start
git update-ref refs/remotes/origin/main HEAD
git switch -qc change
/usr/bin/python3 - "$HUB/widgets/item-007/lib/Added.qml" <<'PY'
import sys
lines = [f"    property int added{n}: {n} * 3 + {n % 7}" for n in range(498)]
open(sys.argv[1], "w").write("Item {\n" + "\n".join(lines) + "\n}\n")
PY
git add -A

( cd "$HUB" && "$NEXIL" hub check >/dev/null 2>&1 ) || true
hyperfine -N -i --warmup 2 --runs 10 --export-json "$TMP/check.json" "sh -c 'cd $HUB && exec $NEXIL hub check'" >/dev/null
hyperfine -N --warmup 2 --runs 10 --export-json "$TMP/diff.json" "git -C $HUB diff -U0 origin/main" >/dev/null

/usr/bin/python3 - "$TMP/check.json" "$TMP/diff.json" <<'PY'
import json, sys
check, diff = [json.load(open(p))["results"][0]["median"] for p in sys.argv[1:3]]
print(f"{'git diff -U0 (500 added lines)':40s} median {diff*1e3:8.2f} ms")
print(f"{'nexil hub check (200-item hub)':40s} median {check*1e3:8.2f} ms  ratio {check/diff:7.1f}")
PY
