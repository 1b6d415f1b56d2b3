#!/bin/sh
# The session words the shell runs most: `guess-icon`, for every new
# window, over 2,000 desktop entries as a ratio to `fuzzy-apps` on the same
# tree (the shared scan: the guess should add under 10 %), and
# `scan-plugins`, at each shell start, over 100 plugins with two user
# scripts each as a ratio to `cat` of the same files.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
. "$HERE/lib/sandbox.sh"

export XDG_DATA_DIRS="$TMP/share"
mkdir -p "$XDG_DATA_HOME/applications" "$TMP/share/applications" "$XDG_CONFIG_HOME/nexil/plugins"
/usr/bin/python3 - "$XDG_DATA_HOME/applications" "$TMP/share/applications" "$XDG_CONFIG_HOME/nexil/plugins" <<'PY'
import json, os, sys
user, system, plugins = sys.argv[1:4]
for i in range(2000):
    d = user if i % 4 == 0 else system
    with open("%s/app%04d.desktop" % (d, i), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Application %d\nComment=Does things\nIcon=app%04d\n"
                "Exec=/usr/bin/app%04d %%U\nStartupWMClass=App%04d\nCategories=Utility;\n" % (i, i, i, i))
for i in range(100):
    p = "%s/plugin%03d" % (plugins, i)
    os.makedirs(p)
    json.dump({"id": "plugin%03d" % i, "url": "https://example.org/%d" % i, "iconPath": "icon.png",
               "userscripts": ["a.js", "b.js"]}, open(p + "/manifest.json", "w"))
    open(p + "/icon.png", "wb").write(b"\x89PNG" + b"\0" * 2000)
    for s in ("a.js", "b.js"):
        open(p + "/" + s, "w").write("// script\n" + "console.log(1);\n" * 200)
PY

[ "$("$ACCEL" guess-icon app1999)" = app1999 ] || { echo "session_services: guess-icon missed the entry" >&2; exit 1; }
n=$("$ACCEL" scan-plugins | /usr/bin/python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')
[ "$n" -eq 100 ] || { echo "session_services: scan-plugins listed $n plugins" >&2; exit 1; }

hyperfine -N --warmup 5 --runs 50 --export-json "$TMP/icons.json" \
    "$ACCEL fuzzy-apps app1999" "$ACCEL guess-icon app1999" >/dev/null
hyperfine --warmup 5 --runs 50 --export-json "$TMP/plugins.json" \
    "cat $XDG_CONFIG_HOME/nexil/plugins/*/manifest.json $XDG_CONFIG_HOME/nexil/plugins/*/*.js" \
    "$ACCEL scan-plugins" >/dev/null
/usr/bin/python3 - "$TMP/icons.json" "$TMP/plugins.json" <<'PY'
import json, sys
fuzzy, guess = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
cat, scan = [r["median"] for r in json.load(open(sys.argv[2]))["results"]]
print("guess-icon over 2,000 entries: %.2f ms, fuzzy-apps %.2f ms, ratio %.2f" % (guess * 1e3, fuzzy * 1e3, guess / fuzzy))
print("scan-plugins over 100 plugins: %.2f ms, cat of the same files %.2f ms, ratio %.2f" % (scan * 1e3, cat * 1e3, scan / cat))
PY
