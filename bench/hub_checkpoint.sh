#!/bin/sh
# The checkpoint the setup script waits on before every base update: 20
# hub plugins of 10 MiB each (30 small QML files and 4 assets apiece),
# copied, proved by tree digest against their sources and flushed to disk,
# as a ratio to `cp -a` of the same trees (which proves and flushes
# nothing). Timed on the disk the build lives on, where the flushes cost
# what they cost, and on tmpfs, where they cost nothing.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
DRIVER="$BUILD/bench-tools/hub_checkpoint_driver"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
[ -x "$DRIVER" ] || { echo "no $DRIVER: build the hub_checkpoint_driver target" >&2; exit 1; }
[ "$(stat -f -c %T /dev/shm)" = tmpfs ] || { echo "/dev/shm is not tmpfs" >&2; exit 1; }

DISK=$(mktemp -d "$BUILD/hub-checkpoint.XXXXXX")
SHM=$(mktemp -d /dev/shm/hub-checkpoint.XXXXXX)
trap 'rm -rf "$DISK" "$SHM"' EXIT

for ROOT in "$DISK" "$SHM"; do
/usr/bin/python3 - "$ROOT/home" <<'PY'
import json, os, random, sys
home = sys.argv[1]
rng = random.Random(20)
plugins = os.path.join(home, "data/nexil/plugins")
items = {}
for n in range(20):
    pid = f"plugin-{n:02d}"
    root = os.path.join(plugins, pid)
    os.makedirs(os.path.join(root, "qml"))
    os.makedirs(os.path.join(root, "assets"))
    small = 30 * 4096
    for f in range(30):
        with open(os.path.join(root, "qml", f"View{f:02d}.qml"), "wb") as out:
            out.write(rng.randbytes(4096))
    big = (10 << 20) - small
    for f in range(4):
        with open(os.path.join(root, "assets", f"a{f}.bin"), "wb") as out:
            out.write(rng.randbytes(big // 4))
    items[pid] = {"kind": "component", "version": "1.0.0", "sha256": "0" * 64,
                  "source": "file:///srv/hub/index.json", "name": pid, "path": root,
                  "installed": "2026-12-01T10:00:00Z", "provides": "modules/" + pid}
state = os.path.join(home, "state/nexil/hub")
os.makedirs(state)
with open(os.path.join(state, "installed.json"), "w") as out:
    json.dump({"items": items, "schema": 1}, out, indent=1, sort_keys=True)
    out.write("\n")
PY
done
echo "hub: 20 plugins, $(du -sm "$DISK/home/data/nexil/plugins" | cut -f1) MiB"

for ROOT in "$DISK" "$SHM"; do
    hyperfine -N --warmup 1 --runs 10 --prepare "rm -rf $ROOT/out" --export-json "$ROOT/runs.json" \
        "cp -a $ROOT/home/data/nexil/plugins $ROOT/out" "$DRIVER $ROOT/home $ROOT/out" >/dev/null
done

/usr/bin/python3 - "$DISK/runs.json" "$SHM/runs.json" <<'PY'
import json, sys
for where, path in zip(("disk ", "tmpfs"), sys.argv[1:]):
    cp, ours = [r["median"] for r in json.load(open(path))["results"]]
    print(f"{where}  cp -a                         median {cp*1e3:8.1f} ms")
    print(f"{where}  Checkpoint                    median {ours*1e3:8.1f} ms  ratio to cp -a {ours/cp:5.2f}")
PY
