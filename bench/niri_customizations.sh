#!/bin/sh
# The preview of `niri-config detect-customizations` on two 2,000-line
# files with a few hundred changed lines, in process
# (bench/niri_customizations_bench.cpp), as a ratio to python3's
# difflib.SequenceMatcher finding the matching blocks of the same
# meaningful lines.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
KERNELS="$BUILD/bench/niri_customizations_bench"
PY=/usr/bin/python3
[ -x "$KERNELS" ] || { echo "niri_customizations: $KERNELS is not built" >&2; exit 1; }
[ -x "$PY" ] || { echo "niri_customizations: $PY is not installed" >&2; exit 1; }
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

# A shipped file of blocks of settings and comments, and the user's copy
# with about 300 lines changed, added or removed.
"$PY" - "$TMP" <<'PY'
import random, sys
d = sys.argv[1]
rng = random.Random(33)
a = []
while len(a) < 2000:
    n = len(a)
    a.append("// section %d" % n)
    a.append("block-%d {" % n)
    for k in range(rng.randrange(4, 12)):
        a.append("    key-%d %d" % (k, rng.randrange(40)))
    a.append("}")
    a.append("")
a = a[:2000]
b = list(a)
for _ in range(300):
    i = rng.randrange(len(b))
    r = rng.random()
    if r < 0.5:
        b[i] = b[i] + " changed" if b[i].strip() else "    added %d" % i
    elif r < 0.75:
        b.insert(i, "    inserted %d" % rng.randrange(1000))
    else:
        del b[i]
open(d + "/a.kdl", "w").write("\n".join(a) + "\n")
open(d + "/b.kdl", "w").write("\n".join(b) + "\n")
PY

NEXIL_CUSTOMIZATIONS_BENCH_A="$TMP/a.kdl" NEXIL_CUSTOMIZATIONS_BENCH_B="$TMP/b.kdl" "$KERNELS" \
    --benchmark_repetitions=9 --benchmark_report_aggregates_only=true \
    --benchmark_format=json > "$TMP/kernels.json"

"$PY" - "$TMP" <<'PY'
import difflib, json, statistics, sys, time
d = sys.argv[1]
def meaningful(path):
    out = []
    for line in open(path, encoding="utf-8").read().splitlines():
        s = line.strip()
        if s and not s.startswith("//"):
            out.append(line.rstrip())
    return out
a, b = meaningful(d + "/a.kdl"), meaningful(d + "/b.kdl")
def preview():
    a2, b2 = meaningful(d + "/a.kdl"), meaningful(d + "/b.kdl")
    return difflib.SequenceMatcher(None, a2, b2).get_matching_blocks()
times, match = [], []
for _ in range(15):
    t = time.perf_counter()
    preview()
    times.append(time.perf_counter() - t)
    t = time.perf_counter()
    difflib.SequenceMatcher(None, a, b).get_matching_blocks()
    match.append(time.perf_counter() - t)
py_preview, py_match = statistics.median(times), statistics.median(match)
kern = {}
for r in json.load(open(d + "/kernels.json"))["benchmarks"]:
    if r.get("aggregate_name") == "median":
        kern[r["run_name"]] = r["real_time"] / 1e3  # ms -> s
def ms(s): return "%8.3f ms" % (s * 1e3)
print("two files of %d and %d meaningful lines" % (len(a), len(b)))
print("  python3 lines + SequenceMatcher      median", ms(py_preview))
print("  python3 SequenceMatcher alone        median", ms(py_match))
print("  preview (in process)                 median", ms(kern["BM_Preview"]),
      " ratio to python3 %.3f" % (kern["BM_Preview"] / py_preview))
print("  matching blocks alone (in process)   median", ms(kern["BM_MatchingBlocks"]),
      " ratio to python3 %.3f" % (kern["BM_MatchingBlocks"] / py_match))
PY
