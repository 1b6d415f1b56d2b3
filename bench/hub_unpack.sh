#!/bin/sh
# A hub plugin package at the limits (4000 entries: 40 folders and 3960
# files, 64 MiB of files in all) unpacked as an install stages it and
# then tree-digested, on tmpfs, as a ratio to Debian's `tar -xzf` of the
# same archive into the same kind of directory; the unpacking alone is
# timed too.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
DRIVER="$BUILD/bench-tools/hub_unpack_driver"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
[ -x "$DRIVER" ] || { echo "no $DRIVER: build the hub_unpack_driver target" >&2; exit 1; }
[ "$(stat -f -c %T /dev/shm)" = tmpfs ] || { echo "/dev/shm is not tmpfs" >&2; exit 1; }

SHM=$(mktemp -d /dev/shm/hub-unpack.XXXXXX)
trap 'rm -rf "$SHM"' EXIT

/usr/bin/python3 - "$SHM/package.tar.gz" <<'PY'
import io, random, sys, tarfile
rng = random.Random(33)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(4000)]
files, total = 3960, 64 << 20
sizes = [total // files] * files
sizes[-1] += total - sum(sizes)
with tarfile.open(sys.argv[1], "w:gz", compresslevel=6, format=tarfile.PAX_FORMAT) as t:
    n = 0
    for d in range(40):
        ti = tarfile.TarInfo(f"d{d:02d}")
        ti.type, ti.mode = tarfile.DIRTYPE, 0o755
        t.addfile(ti)
        for f in range(99):
            size = sizes[n]
            n += 1
            data = (b" ".join(rng.choice(words) for _ in range(size // 4)) + b" " * size)[:size]
            ti = tarfile.TarInfo(f"d{d:02d}/f{f:02d}.qml")
            ti.size, ti.mode = len(data), 0o644
            t.addfile(ti, io.BytesIO(data))
PY
P="$SHM/package.tar.gz"
echo "package: $(stat -c %s "$P") bytes, 4000 entries, 64 MiB of files"

hyperfine -N --warmup 1 --runs 10 --prepare "sh -c 'rm -rf $SHM/out && mkdir $SHM/out'" --export-json "$SHM/runs.json" \
    "tar -xzf $P -C $SHM/out" "$DRIVER $P $SHM/out" "$DRIVER --no-digest $P $SHM/out" >/dev/null

/usr/bin/python3 - "$SHM/runs.json" <<'PY'
import json, sys
tar, ours, bare = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
print(f"tmpfs  tar -xzf                  median {tar*1e3:8.1f} ms")
print(f"tmpfs  unpack and tree digest    median {ours*1e3:8.1f} ms  ratio to tar {ours/tar:5.2f}")
print(f"tmpfs  unpack alone              median {bare*1e3:8.1f} ms  ratio to tar {bare/tar:5.2f}")
PY
