#!/bin/sh
# `nexil-accel prewarm`, which runs at every shell start, on a QML tree of
# 1,000 files in 200 directories: cold (an empty mirror) as a ratio to GNU
# `cp -rs` making the same tree of links, and unchanged (the mirror already
# right, nothing written) as a ratio to reading every QML file
# (`find ROOT -name '*.qml' -exec cat {} +`).
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
. "$HERE/lib/sandbox.sh"

ROOT="$TMP/shell"
/usr/bin/python3 - "$ROOT" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(200):
    path = os.path.join(root, "modules", "m%02d" % (d // 10), "d%03d" % d)
    os.makedirs(path, exist_ok=True)
    for f in range(5):
        name = ("Widget%d.qml" if f else "helper%d.qml") % f
        with open(os.path.join(path, name), "w") as out:
            out.write('pragma Singleton\nimport QtQuick\nimport "root:/modules/common" as C\n' if f == 1 else
                      'import QtQuick\nimport qs.services\n')
            out.write("Item {\n" + "    property int p%d: %d\n" % (f, d) * 20 + "}\n")
PY
"$ACCEL" prewarm --root "$ROOT" --vfs "$TMP/mirror" > "$TMP/report.json"
/usr/bin/python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); assert r["qml_files_scanned"] == 1000, r' "$TMP/report.json"

hyperfine -N --warmup 3 --runs 30 --export-json "$TMP/cold.json" \
    --prepare "rm -rf $TMP/copy" "cp -rs $ROOT $TMP/copy" \
    --prepare "rm -rf $TMP/mirror" "$ACCEL prewarm --root $ROOT --vfs $TMP/mirror" >/dev/null
"$ACCEL" prewarm --root "$ROOT" --vfs "$TMP/mirror" >/dev/null
hyperfine -N --warmup 3 --runs 30 --export-json "$TMP/warm.json" \
    "find $ROOT -name *.qml -exec cat {} +" \
    "$ACCEL prewarm --root $ROOT --vfs $TMP/mirror" >/dev/null
/usr/bin/python3 - "$TMP/cold.json" "$TMP/warm.json" <<'PY'
import json, sys
cp, cold = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
cat, warm = [r["median"] for r in json.load(open(sys.argv[2]))["results"]]
print("prewarm over 1,000 QML files in 200 directories: cold %.2f ms (ratio %.2f to cp -rs, %.2f ms), "
      "unchanged %.2f ms (ratio %.2f to find -exec cat, %.2f ms)"
      % (cold * 1e3, cold / cp, cp * 1e3, warm * 1e3, warm / cat, cat * 1e3))
PY
