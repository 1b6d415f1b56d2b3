#!/bin/sh
# `nexil-accel fuzzy-apps`, which the launcher runs on every keystroke,
# strict and sloppy over 2,000 desktop entries in a user and a system
# directory; as a ratio to only reading the same files
# (`find <dirs> -name '*.desktop' -exec cat {} +`).
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
. "$HERE/lib/sandbox.sh"

USER_APPS="$XDG_DATA_HOME/applications"
SYS_APPS="$TMP/share/applications"
export XDG_DATA_DIRS="$TMP/share"
mkdir -p "$USER_APPS" "$SYS_APPS"
/usr/bin/python3 - "$USER_APPS" "$SYS_APPS" <<'PY'
import sys
words = ["Terminal", "Files", "Editor", "Music", "Video", "Photo", "Mail", "Chat", "Office", "Game"]
for i in range(2000):
    d = sys.argv[1] if i % 4 == 0 else sys.argv[2]
    name = "%s %s %d" % (words[i % 10], words[(i // 10) % 10].lower(), i)
    with open("%s/app%04d.desktop" % (d, i), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=%s\nName[de]=%s (de)\nGenericName=Tool\n"
                "Comment=Does things number %d\nIcon=app%04d\nExec=app%04d %%U\nCategories=Utility;\n"
                "Keywords=one;two;\nTerminal=false\n\n[Desktop Action new]\nName=New\nExec=app%04d --new\n"
                % (name, name, i, i, i, i))
PY

hits=$("$ACCEL" fuzzy-apps term | /usr/bin/python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')
[ "$hits" -gt 0 ] || { echo "fuzzy_apps: no hits for term" >&2; exit 1; }

hyperfine -N --warmup 5 --runs 50 --export-json "$TMP/times.json" \
    "find $USER_APPS $SYS_APPS -name *.desktop -exec cat {} +" \
    "$ACCEL fuzzy-apps term" \
    "$ACCEL fuzzy-apps term --sloppy" >/dev/null
/usr/bin/python3 - "$TMP/times.json" <<'PY'
import json, sys
read, strict, sloppy = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
print("fuzzy-apps over 2,000 entries: strict %.2f ms (ratio %.2f), sloppy %.2f ms (ratio %.2f), reading alone %.2f ms"
      % (strict * 1e3, strict / read, sloppy * 1e3, sloppy / read, read * 1e3))
PY
