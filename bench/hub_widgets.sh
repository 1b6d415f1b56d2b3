#!/bin/sh
# `nexil cli widgets scan PID SESSION refresh` over 50 unchanged widgets,
# as the shell runs it on every refresh: 50 folders with a manifest and a
# QML file, ten of them hub-managed (records in the registry), the hub
# lock taken, and every load path kept from the scan before. This shell
# is the loader. Its median wall time as a ratio to `nexil cli version`,
# the cost of starting nexil at all.
set -eu
. "$(dirname "$0")/hub_home"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_STATE_HOME/nexil/hub"
chmod 700 "$XDG_RUNTIME_DIR"

/usr/bin/python3 - "$XDG_CONFIG_HOME/nexil/widgets" "$XDG_STATE_HOME/nexil/hub/installed.json" <<'PY'
import json, os, sys
widgets, registry = sys.argv[1:3]
records = {}
for i in range(50):
    wid = f"widget-{i:02d}"
    folder = os.path.join(widgets, wid)
    os.makedirs(folder)
    manifest = {"id": wid, "name": f"Widget {i}", "version": "1.0.0", "main": "Main.qml",
                "size": {"width": 240, "height": 120}, "settings": [{"key": f"k{j}", "default": j} for j in range(8)]}
    with open(os.path.join(folder, "widget.json"), "w") as f:
        json.dump(manifest, f, indent=2)
    with open(os.path.join(folder, "Main.qml"), "w") as f:
        f.write("import QtQuick\nItem { width: 240; height: 120 }\n")
    if i % 5 == 0:
        records[wid] = {"kind": "widget", "version": "1.0.0", "sha256": "%064x" % i, "source": "/bench/hub",
                        "name": manifest["name"], "path": folder, "installed": "2026-01-02T03:04:05Z"}
with open(registry, "w") as f:
    json.dump({"items": records, "schema": 1}, f, indent=1, sort_keys=True)
    f.write("\n")
PY

SCAN="$NEXIL cli widgets scan $$ 1 refresh"
FIRST=$($SCAN)
[ "$($SCAN)" = "$FIRST" ] || { echo "a second scan changed the reply" >&2; exit 1; }
COUNT=$(printf '%s' "$FIRST" | /usr/bin/python3 -c 'import json,sys; print(len(json.load(sys.stdin)["entries"]))')
[ "$COUNT" = 50 ] || { echo "the scan found $COUNT widgets" >&2; exit 1; }

hyperfine -N --warmup 20 --runs 300 --export-json "$TMP/version.json" "$NEXIL cli version" >/dev/null
hyperfine -N --warmup 20 --runs 300 --export-json "$TMP/scan.json" "$SCAN" >/dev/null
GENERATIONS=$(ls -d "$XDG_RUNTIME_DIR"/nexil/widget-sessions/p$$-*/g-* | wc -l)
[ "$GENERATIONS" = 1 ] || { echo "the scans made $GENERATIONS generations" >&2; exit 1; }

/usr/bin/python3 - "$TMP/version.json" "$TMP/scan.json" <<'PY'
import json, sys
version, scan = [json.load(open(p))["results"][0]["median"] for p in sys.argv[1:3]]
print(f"{'nexil cli version':44s} median {version*1e3:8.2f} ms")
print(f"{'nexil cli widgets scan (50 unchanged, refresh)':44s} median {scan*1e3:8.2f} ms  ratio {scan/version:6.2f}")
PY
