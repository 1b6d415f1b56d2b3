#!/bin/sh
# `nexil backup -y` of a 200 MB runtime of 5,000 files, as a ratio to a
# bare `rsync -a` of the same tree into the same file system. The backup's
# own work beyond the copy is the flush before the snapshot appears, a few
# small copies and the listing; the copy should be nearly all of it. A
# third line shows rsync followed by the same flush, for scale.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
NEXIL="$BUILD/bin/nexil"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
[ -x /usr/bin/rsync ] || { echo "rsync is not installed" >&2; exit 1; }

. "$(dirname "$0")/lib/sandbox.sh"
unset NEXIL_SETUP_DIR NEXIL_RUNTIME_DIR DOTS_CORE_CONFDIR
export NEXIL_SYSTEM_RUNTIME_DIR="$TMP/none" NEXIL_SYSTEM_RUNTIME_DIR_LOCAL="$TMP/none"
unset NEXIL_PREBUILT_FROM
RUNTIME="$XDG_CONFIG_HOME/quickshell/nexil"
STORE="$XDG_STATE_HOME/quickshell/snapshots"
# The checkout the version record names, with its (empty) pin manifest.
CHECKOUT="$TMP/checkout"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/nexil" "$CHECKOUT/.git" "$CHECKOUT/sdata"
printf '{"parts": {}}\n' > "$CHECKOUT/sdata/prebuilt.json"
printf '#!/bin/sh\n' > "$CHECKOUT/setup"
chmod 755 "$CHECKOUT/setup"
: > "$CHECKOUT/shell.qml"
printf '{"version":"1.0.0","commit":"0123456789abcdef0123456789abcdef01234567","repoPath":"%s"}\n' \
  "$CHECKOUT" > "$XDG_CONFIG_HOME/nexil/version.json"

/usr/bin/python3 - "$RUNTIME" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(7)
def put(rel, data, mode=0o644):
    p = os.path.join(root, rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "wb") as f:
        f.write(data)
    os.chmod(p, mode)
put("shell.qml", b"// shell\n" * 40)
put("scripts/nexil", b"#!/bin/sh\n", 0o755)
# 5,000 files in 50 folders, 200 MB in all: mostly small code and data
# files, a few large assets.
total = 0
for m in range(50):
    for i in range(100):
        if i < 95:
            size = rng.randint(4_000, 24_000)
            rel = f"modules/m{m:02d}/part{i:03d}.qml"
        else:
            size = rng.randint(560_000, 640_000)
            rel = f"assets/m{m:02d}/blob{i:03d}.bin"
        put(rel, os.urandom(size))
        total += size
print(f"runtime: 5,000 files, {total / 1e6:.0f} MB", file=sys.stderr)
PY

"$NEXIL" backup -y >/dev/null
hyperfine -N --warmup 1 --runs 10 --export-json "$TMP/backup.json" \
    --prepare "rm -rf $TMP/copy" "/usr/bin/rsync -a -- $RUNTIME/ $TMP/copy/" \
    --prepare "rm -rf $STORE" "$NEXIL backup -y" \
    --prepare "rm -rf $TMP/copy" "/bin/sh -c '/usr/bin/rsync -a -- $RUNTIME/ $TMP/copy/ && sync -f $TMP/copy'" \
    >/dev/null

/usr/bin/python3 - "$TMP/backup.json" <<'PY'
import json, sys
bare, backup, synced = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
print(f"rsync -a, bare                 median {bare*1e3:8.1f} ms")
print(f"nexil backup -y                median {backup*1e3:8.1f} ms  ratio to rsync {backup/bare:5.2f}")
print(f"rsync -a, then sync -f         median {synced*1e3:8.1f} ms  ratio to rsync {synced/bare:5.2f}")
PY
