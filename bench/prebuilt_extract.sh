#!/bin/sh
# extractArchive of a 50,000-file tar.gz (500 folders of 100 files, 200
# bytes to 8 KiB each), on tmpfs and on ext4, as a ratio to GNU
# `tar -xzf` of the same archive into the same kind of directory.
#
# extractArchive flushes every file to disk before the next entry; tar
# does not. On ext4 the flush's share is told two ways, through the
# driver's link-time wrapper of fsync: the time spent inside fsync in one
# flushed run, and that run against the median of runs with the flush
# skipped (--no-flush, a switch of the bench driver alone). The ext4 directory is EXT4_DIR (default
# /var/tmp); tmpfs is /dev/shm.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
DRIVER="$BUILD/bench-tools/prebuilt_driver"
EXT4_DIR=${EXT4_DIR:-/var/tmp}
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
[ -x "$DRIVER" ] || { echo "no $DRIVER: build the prebuilt_driver target" >&2; exit 1; }
[ "$(stat -f -c %T /dev/shm)" = tmpfs ] || { echo "/dev/shm is not tmpfs" >&2; exit 1; }
[ "$(stat -f -c %T "$EXT4_DIR")" = ext2/ext3 ] || { echo "$EXT4_DIR is not ext4 (set EXT4_DIR)" >&2; exit 1; }

SHM=$(mktemp -d /dev/shm/prebuilt-extract.XXXXXX)
DISK=$(mktemp -d "$EXT4_DIR/prebuilt-extract.XXXXXX")
trap 'rm -rf "$SHM" "$DISK"' EXIT

/usr/bin/python3 - "$SHM/archive.tar.gz" <<'PY'
import io, random, sys, tarfile
rng = random.Random(25)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(4000)]
with tarfile.open(sys.argv[1], "w:gz", compresslevel=6, format=tarfile.GNU_FORMAT) as t:
    for d in range(500):
        ti = tarfile.TarInfo(f"pkg/d{d:03d}")
        ti.type, ti.mode = tarfile.DIRTYPE, 0o755
        t.addfile(ti)
        for f in range(100):
            size = rng.randint(200, 8192)
            data = b" ".join(rng.choice(words) for _ in range(size // 5))[:size]
            ti = tarfile.TarInfo(f"pkg/d{d:03d}/f{f:03d}.txt")
            ti.size, ti.mode = len(data), 0o644
            t.addfile(ti, io.BytesIO(data))
PY
A="$SHM/archive.tar.gz"
echo "archive: $(stat -c %s "$A") bytes, 50,000 files"

# One hyperfine comparison: tar, then the driver's commands, each into a
# fresh directory beneath $1.
compare() {
    where=$1 runs=$2 json=$3
    shift 3
    set -- "tar -xzf $A -C $where/out" "$@"
    hyperfine -N --runs "$runs" --prepare "sh -c 'rm -rf $where/out && mkdir $where/out'" --export-json "$json" "$@" >/dev/null
}

compare "$SHM" 10 "$SHM/tmpfs.json" "$DRIVER extract $A $SHM/out"
compare "$DISK" 3 "$DISK/ext4.json" "$DRIVER extract --no-flush $A $DISK/out"
# With the flush, one run: at a few milliseconds a flush it takes minutes.
rm -rf "$DISK/out" && mkdir "$DISK/out"
sync
T0=$(date +%s%N)
"$DRIVER" extract "$A" "$DISK/out" 2>"$DISK/fsync.txt"
T1=$(date +%s%N)
FSYNC=$(sed -n 's/.* time \([0-9.]*\) s$/\1/p' "$DISK/fsync.txt")

/usr/bin/python3 - "$SHM/tmpfs.json" "$DISK/ext4.json" "$FSYNC" "$(( (T1 - T0) / 1000 ))" <<'PY'
import json, sys
tar, ours = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
print(f"tmpfs  tar -xzf                        median {tar*1e3:9.1f} ms")
print(f"tmpfs  extractArchive                  median {ours*1e3:9.1f} ms  ratio to tar {ours/tar:6.2f}")
tar, bare = [r["median"] for r in json.load(open(sys.argv[2]))["results"]]
fsync, ours = float(sys.argv[3]), int(sys.argv[4]) / 1e6
print(f"ext4   tar -xzf                        median {tar*1e3:9.1f} ms")
print(f"ext4   extractArchive, flush skipped   median {bare*1e3:9.1f} ms  ratio to tar {bare/tar:6.2f}")
print(f"ext4   extractArchive                  one run {ours*1e3:8.1f} ms  ratio to tar {ours/tar:6.2f}")
print(f"ext4   per-file flush: {fsync:.2f} s inside fsync, {fsync/ours*100:5.1f}% of the run"
      f" ({(ours-bare)/ours*100:5.1f}% by the run without it)")
PY
