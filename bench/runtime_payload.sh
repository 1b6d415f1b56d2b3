#!/bin/sh
# `nexil cli runtime-payload copy` of a payload that is already in place,
# as a ratio to rsync run bare with the very arguments the copy gives it:
# the two scans of the source and the walk of the target are the cost of
# the helper itself. The payload (5,000 files, 1,500 of them code files,
# in 50 module folders) is generated here.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
NEXIL="$BUILD/bin/nexil"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
[ -x /usr/bin/rsync ] || { echo "rsync is not installed" >&2; exit 1; }

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
export HOME="$TMP/home" XDG_STATE_HOME="$TMP/home/.local/state"
mkdir -p "$HOME"
SRC="$TMP/checkout"
DEST="$TMP/runtime"

/usr/bin/python3 - "$SRC" <<'PY'
import os, sys
src = sys.argv[1]
def put(rel, text):
    p = os.path.join(src, rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "w") as f:
        f.write(text)
put("sdata/runtime-exclusions.json",
    '{"excludedNames":[".git","__pycache__"],"excludedNamePrefixes":[".#"],'
    '"excludedNameSuffixes":[".pyc",".qmlc"],"excludedPaths":["docs"],'
    '"excludedDirectorySuffixes":{"modules":[".bak"]}}')
put("sdata/runtime-root-files.txt", "shell.qml\nVERSION\n")
put("sdata/runtime-payload-dirs.txt", "modules\nscripts\nassets\n")
put("shell.qml", "// shell\n" * 40)
put("VERSION", "1.0\n")
code = ["qml", "js", "py"]
for m in range(50):
    for i in range(100):
        if i < 30:
            rel = f"modules/m{m:02d}/part{i:03d}.{code[i % 3]}"
        elif i < 60:
            rel = f"modules/m{m:02d}/data{i:03d}.json"
        elif i < 80:
            rel = f"scripts/m{m:02d}/note{i:03d}.txt"
        else:
            rel = f"assets/m{m:02d}/blob{i:03d}.bin"
        put(rel, f"// {rel}\n" * (20 + i % 50))
PY

"$NEXIL" cli runtime-payload copy --root="$SRC" --target="$DEST" --delete >/dev/null

# The arguments the copy hands rsync, as a command line hyperfine splits
# back into the same words.
mkdir -p "$TMP/bin"
cat > "$TMP/bin/rsync" <<SH
#!/bin/sh
/usr/bin/python3 -c 'import shlex, sys; print(" ".join(shlex.quote(a) for a in sys.argv[1:]))' "\$@" > "$TMP/args"
exec /usr/bin/rsync "\$@"
SH
chmod +x "$TMP/bin/rsync"
PATH="$TMP/bin:$PATH" "$NEXIL" cli runtime-payload copy --root="$SRC" --target="$DEST" --delete >/dev/null
ARGS=$(cat "$TMP/args")

hyperfine -N --warmup 5 --runs 40 --export-json "$TMP/copy.json" \
    "/usr/bin/rsync $ARGS" \
    "$NEXIL cli runtime-payload copy --root=$SRC --target=$DEST --delete" >/dev/null

/usr/bin/python3 - "$TMP/copy.json" <<'PY'
import json, sys
bare, copy = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
print(f"rsync, bare, same arguments          median {bare*1e3:8.2f} ms")
print(f"runtime-payload copy (unchanged)     median {copy*1e3:8.2f} ms  ratio to rsync {copy/bare:5.2f}")
PY
