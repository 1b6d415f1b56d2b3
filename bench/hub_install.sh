#!/bin/sh
# `nexil hub install` of one plugin, end to end: a catalogue folder read
# as a file: source (always fetched again, as installs do), the package
# taken from a warm package cache and proved against its digest, unpacked
# and staged beside its target, switched in as a journalled batch, linked
# into the shell and plugins.list rewritten. The plugin is removed again
# before each run, outside the timing. Its median wall time, and as a
# ratio to `nexil cli version`, the cost of starting nexil at all.
set -eu
SRC=$(cd "$(dirname "$0")/.." && pwd)
. "$(dirname "$0")/hub_home"
# No running shell to tell: the notification costs one look for it.
unset NEXIL_HUB_FROM_SHELL WAYLAND_DISPLAY
SHELL_DIR="$XDG_CONFIG_HOME/quickshell/nexil"
mkdir -p "$XDG_RUNTIME_DIR" "$SHELL_DIR/modules" "$TMP/hub/packages" "$TMP/item/qml/parts"
: > "$SHELL_DIR/shell.qml"

# A plugin of 120 QML files and a few images, about 1.5 MiB unpacked.
/usr/bin/python3 - "$TMP/item" <<'PY'
import json, os, random, sys
root = sys.argv[1]
rng = random.Random(5)
with open(os.path.join(root, "plugin.json"), "w") as f:
    json.dump({"id": "benchpanel", "kind": "component", "version": "1.0.0",
               "provides": "modules/benchpanel"}, f)
for i in range(120):
    sub = "qml/parts" if i % 2 else "qml"
    with open(os.path.join(root, sub, f"Part{i:03d}.qml"), "w") as f:
        f.write("import QtQuick\n\nItem {\n" + "".join(
            f"    property int p{j}: {rng.randrange(1000)}\n" for j in range(120)) + "}\n")
for i in range(4):
    with open(os.path.join(root, f"preview{i}.png"), "wb") as f:
        f.write(rng.randbytes(200_000))
PY
SUM=$(/usr/bin/python3 "$SRC/tests/fixtures/hub/pack.py" "$TMP/item" "$TMP/hub/packages/benchpanel-1.0.0.tar.gz")
cat > "$TMP/hub/index.json" <<JSON
{"schema": 1, "name": "Bench hub", "items": [
 {"id": "benchpanel", "kind": "component", "version": "1.0.0", "name": "Bench panel",
  "summary": "a plugin to time", "provides": "modules/benchpanel",
  "package": "packages/benchpanel-1.0.0.tar.gz", "sha256": "$SUM"}]}
JSON
export NEXIL_HUB_SOURCES="file://$TMP/hub/index.json"

# The first install fills the package cache; later ones find it there.
"$NEXIL" hub install benchpanel | grep -qx 'installed benchpanel 1.0.0' ||
  { echo "nexil hub install did not install the plugin" >&2; exit 1; }
[ -L "$SHELL_DIR/modules/benchpanel" ] && grep -qx benchpanel "$SHELL_DIR/plugins.list" ||
  { echo "the plugin is not linked into the shell" >&2; exit 1; }
[ -f "$XDG_CACHE_HOME/nexil/hub/packages/benchpanel-1.0.0.tar.gz" ] ||
  { echo "the package cache stayed empty" >&2; exit 1; }

hyperfine -N --warmup 20 --runs 300 --export-json "$TMP/version.json" "$NEXIL cli version" >/dev/null
hyperfine -N --warmup 3 --runs 40 --prepare "$NEXIL hub remove benchpanel" \
  --export-json "$TMP/install.json" "$NEXIL hub install benchpanel" >/dev/null

/usr/bin/python3 - "$TMP/version.json" "$TMP/install.json" <<'PY'
import json, sys
version, install = [json.load(open(p))["results"][0]["median"] for p in sys.argv[1:3]]
print(f"{'nexil cli version':44s} median {version*1e3:8.2f} ms")
print(f"{'nexil hub install (warm cache, 1 plugin)':44s} median {install*1e3:8.2f} ms"
      f"  ratio {install/version:7.1f}")
PY
