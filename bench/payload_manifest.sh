#!/bin/sh
# The manifest of a payload (`nexil cli runtime-payload manifest`) over a
# generated payload of 5,000 files, 1,500 of them code files, as a ratio
# to `sha256sum` over the same code files: the scan, the identity checks
# and the second walk of the verification should cost little beside the
# digests themselves.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
NEXIL="$BUILD/bin/nexil"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
[ -x "$NEXIL" ] || { echo "nexil is not built ($NEXIL)" >&2; exit 1; }
if [ "$("$NEXIL" cli runtime-payload --probe 2>/dev/null)" != runtime-payload-v2 ]; then
    echo "this nexil has no runtime-payload word" >&2
    exit 1
fi

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
P="$TMP/payload"

# A fixed seed, so that every run measures the same tree: code files of
# 1 to 12 KiB, other files of up to 64 KiB that are only looked at.
/usr/bin/python3 - "$P" "$TMP/code.txt" <<'PY'
import os, random, sys
root, listing = sys.argv[1], sys.argv[2]
rng = random.Random(18)
dirs = ["modules", "services", "scripts", "assets"]
os.makedirs(os.path.join(root, "sdata"))
with open(os.path.join(root, "sdata", "runtime-exclusions.json"), "w") as f:
    f.write('{"excludedNames":[".git","__pycache__"],"excludedNamePrefixes":[".#"],'
            '"excludedNameSuffixes":[".pyc",".bak"],"excludedPaths":["assets/raw"],'
            '"excludedDirectorySuffixes":{"modules/common":[".orig"]}}\n')
with open(os.path.join(root, "sdata", "runtime-root-files.txt"), "w") as f:
    f.write("# shipped at the top\nshell.qml\nqmldir\nsdata/runtime-exclusions.json\n"
            "sdata/runtime-root-files.txt\nsdata/runtime-payload-dirs.txt\n")
with open(os.path.join(root, "sdata", "runtime-payload-dirs.txt"), "w") as f:
    f.write("\n".join(dirs) + "\n")
code = []
def put(rel, size, is_code):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    line = b"    property int value: 0 // " if is_code else b"\x89PNG data "
    with open(path, "wb") as f:
        f.write((line * (size // len(line) + 1))[:size])
    if is_code:
        code.append(rel)
put("shell.qml", 4096, True)
put("qmldir", 64, False)
files = 5  # the policy files, shell.qml and qmldir
n_code = 1
exts = [".qml", ".js", ".py", ".sh"]
i = 0
while files < 5000:
    d = rng.choice(dirs)
    sub = "/".join(f"d{rng.randrange(6)}" for _ in range(rng.randrange(1, 3)))
    if n_code < 1500 and (5000 - files) * rng.random() < (1500 - n_code) * 1.0 + 1:
        put(f"{d}/{sub}/f{i}{rng.choice(exts)}", rng.randrange(1024, 12 * 1024), True)
        n_code += 1
    else:
        put(f"{d}/{sub}/f{i}{rng.choice(['.png', '.json', '.svg', '.txt'])}", rng.randrange(64, 64 * 1024), False)
    files += 1
    i += 1
with open(listing, "w") as f:
    f.write("\n".join(code) + "\n")
print(f"{files} files, {len(code)} code files", file=sys.stderr)
PY

cd "$P"
"$NEXIL" cli runtime-payload manifest --root="$P" > "$TMP/body"
[ "$(grep -c ':.\{64\}$' "$TMP/body")" = 1500 ] || { echo "the manifest does not digest 1,500 files" >&2; exit 1; }
SUMS="sha256sum $(tr '\n' ' ' < "$TMP/code.txt")"

hyperfine -N --warmup 5 --runs 40 --export-json "$TMP/manifest.json" \
    "$NEXIL cli runtime-payload manifest --root=$P" >/dev/null
hyperfine -N --warmup 5 --runs 40 --export-json "$TMP/sums.json" "$SUMS" >/dev/null

/usr/bin/python3 - "$TMP/manifest.json" "$TMP/sums.json" <<'PY'
import json, sys
def median(p):
    return json.load(open(p))["results"][0]["median"]
manifest, sums = median(sys.argv[1]), median(sys.argv[2])
print(f"{'runtime-payload manifest (5,000 files)':40s} median {manifest*1e3:8.2f} ms  ratio {manifest/sums:6.2f}")
print(f"{'sha256sum (the 1,500 code files)':40s} median {sums*1e3:8.2f} ms")
PY
