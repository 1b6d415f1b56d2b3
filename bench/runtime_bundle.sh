#!/bin/sh
# `nexil cli runtime-bundle fetch` and `behind` with nothing to do, on a
# fetched and active runtime generation of 2,000 files and some 300 MB, as
# a ratio to `sha256sum` over the same files: re-hashing every file its
# receipt names is the whole expected cost; the ratio shows whether the
# lock, the pins, the link journal or the receipt add to it. coreutils'
# sha256sum hashes without the processor's SHA instructions here, so the
# same files through `openssl dgst -sha256` (the digest nexil uses) are
# the second, fairer baseline.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
NEXIL="$BUILD/bin/nexil"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
[ -x "$NEXIL" ] || { echo "nexil is not built ($NEXIL)" >&2; exit 1; }
if [ "$("$NEXIL" cli runtime-bundle --probe 2>/dev/null)" != runtime-bundle-v1 ]; then
    echo "this nexil has no runtime-bundle word" >&2
    exit 1
fi

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
export HOME="$TMP/home" XDG_DATA_HOME="$TMP/data" XDG_CONFIG_HOME="$TMP/config"
mkdir -p "$TMP/mirror"

# A fixed seed: 2,000 files from 1 KiB to about 300 KiB, 300 MB in all,
# and the executable every runtime generation holds.
/usr/bin/python3 - "$TMP/tree/velmo" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(21)
os.makedirs(os.path.join(root, "bin"))
with open(os.path.join(root, "bin", "qs"), "w") as f:
    f.write("#!/bin/sh\n")
os.chmod(os.path.join(root, "bin", "qs"), 0o755)
sizes = [rng.randrange(1024, 300 * 1024) for _ in range(1999)]
scale = 300e6 / sum(sizes)
for i, size in enumerate(sizes):
    d = os.path.join(root, "lib", f"d{i % 40}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"f{i}.so"), "wb") as f:
        f.write(rng.randbytes(int(size * scale)))
PY
tar -cf - -C "$TMP/tree" velmo | gzip -1 > "$TMP/mirror/velmo.tar.gz"
SHA=$(sha256sum "$TMP/mirror/velmo.tar.gz" | cut -d' ' -f1)
printf '{"Parts":{"velmo":{"Dest":"runtime","Version":"1.0.0","File":"velmo.tar.gz","Sha256":"%s"}}}\n' "$SHA" \
    > "$TMP/prebuilt.json"
export NEXIL_PREBUILT_FROM="$TMP/mirror"
"$NEXIL" cli runtime-bundle fetch "$TMP/prebuilt.json" >/dev/null
"$NEXIL" cli runtime-bundle activate "$TMP/prebuilt.json" >/dev/null
[ -z "$("$NEXIL" cli runtime-bundle behind "$TMP/prebuilt.json")" ] || { echo "the runtime is not active" >&2; exit 1; }

GEN="$XDG_DATA_HOME/nexil/runtime/1.0.0"
find "$GEN" -type f ! -name '.*' > "$TMP/files.txt"
[ "$(wc -l < "$TMP/files.txt")" = 2000 ] || { echo "the generation does not hold 2,000 files" >&2; exit 1; }
SUMS="sha256sum $(tr '\n' ' ' < "$TMP/files.txt")"
DGST="openssl dgst -sha256 $(tr '\n' ' ' < "$TMP/files.txt")"

hyperfine -N --warmup 2 --runs 10 --export-json "$TMP/fetch.json" \
    "$NEXIL cli runtime-bundle fetch $TMP/prebuilt.json" >/dev/null
hyperfine -N --warmup 2 --runs 10 --export-json "$TMP/behind.json" \
    "$NEXIL cli runtime-bundle behind $TMP/prebuilt.json" >/dev/null
hyperfine -N --warmup 2 --runs 10 --export-json "$TMP/sums.json" "$SUMS" >/dev/null
hyperfine -N --warmup 2 --runs 10 --export-json "$TMP/dgst.json" "$DGST" >/dev/null

/usr/bin/python3 - "$TMP/fetch.json" "$TMP/behind.json" "$TMP/sums.json" "$TMP/dgst.json" <<'PY'
import json, sys
def median(p):
    return json.load(open(p))["results"][0]["median"]
fetch, behind, sums, dgst = (median(p) for p in sys.argv[1:5])
for name, t in (("runtime-bundle fetch (nothing to do)", fetch), ("runtime-bundle behind", behind)):
    print(f"{name:40s} median {t*1e3:8.2f} ms  ratio {t/sums:5.2f} to sha256sum, {t/dgst:5.2f} to openssl")
print(f"{'sha256sum (the 2,000 files)':40s} median {sums*1e3:8.2f} ms")
print(f"{'openssl dgst -sha256 (the same files)':40s} median {dgst*1e3:8.2f} ms")
PY
