#!/bin/sh
# `nexil deps plan` for a 150-entry catalogue (100 packages installed, 40
# offered, 10 nowhere) against the real dpkg-query and apt-cache policy
# over a fixture package database, as a ratio to those two queries alone
# with the same names; then the same plan resolved for void against an
# xbps-query that answers at once, counting the processes it starts.
# The void plan runs through a driver: nexil resolves only for the
# distribution it runs on.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
NEXIL="$BUILD/bin/nexil"
DRIVER="$BUILD/bench-tools/deps_resolve_driver"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
[ -x "$DRIVER" ] || { echo "no $DRIVER: build the deps_resolve_driver target" >&2; exit 1; }
for t in dpkg-query apt-cache; do
    command -v "$t" >/dev/null || { echo "$t is not installed" >&2; exit 1; }
done
# nexil plans against the tools only for the distribution it runs on.
. /etc/os-release
case " ${ID:-} ${ID_LIKE:-} " in
    *" debian "*) ;;
    *) echo "not a Debian system: nexil deps plan would not ask dpkg-query" >&2; exit 1 ;;
esac

. "$(dirname "$0")/lib/sandbox.sh"
mkdir -p "$HOME" "$TMP/bin"

# The database, the repository, its list as apt-get update would leave
# it, and an APT configuration that keeps every directory in $TMP.
/usr/bin/python3 - "$TMP" "$(dpkg --print-architecture)" <<'PY'
import os, sys
root, arch = sys.argv[1], sys.argv[2]
def stanza(name, status=None, repo=False):
    s = f"Package: {name}\n"
    if status: s += f"Status: {status}\n"
    s += f"Priority: optional\nSection: misc\nMaintainer: Bench <bench@example.invalid>\nArchitecture: {arch}\nVersion: 1.0\n"
    if repo: s += f"Filename: pool/{name}.deb\nSize: 1\n"
    return s + f"Description: bench package {name}\n\n"
names = [f"bench-pkg-{i:03d}" for i in range(150)]
for d in ("var/lib/dpkg/updates", "var/lib/dpkg/info", "etc/apt/apt.conf.d", "etc/apt/preferences.d",
          "etc/apt/sources.list.d", "var/lib/apt/lists/partial", "var/cache/apt/archives/partial", "repo"):
    os.makedirs(f"{root}/db/{d}", exist_ok=True)
db = f"{root}/db"
open(f"{db}/var/lib/dpkg/status", "w").write("".join(stanza(n, "install ok installed") for n in names[:100]))
open(f"{db}/var/lib/dpkg/available", "w").write("")
open(f"{db}/var/lib/dpkg/arch", "w").write(arch + "\n")
packages = "".join(stanza(n, repo=True) for n in names[:140])
open(f"{db}/repo/Packages", "w").write(packages)
open(f"{db}/etc/apt/sources.list", "w").write(f"deb [trusted=yes] file:{db}/repo ./\n")
special = set('\\|{}[]<>"^~_=!@#$%^&*')
def quote(c):
    return f"%{ord(c):02x}" if c in special or ord(c) <= 0x20 or ord(c) >= 0x7f else ("_" if c == "/" else c)
open(f"{db}/var/lib/apt/lists/" + "".join(quote(c) for c in f"{db}/repo/./Packages"), "w").write(packages)
open(f"{db}/apt.conf", "w").write(
    f'Dir "{db}/";\nDir::State::status "{db}/var/lib/dpkg/status";\n'
    'Dir::Cache::pkgcache "";\nDir::Cache::srcpkgcache "";\n'
    f'APT::Architecture "{arch}";\nAPT::Architectures {{ "{arch}"; }};\n')
with open(f"{root}/deps.toml", "w") as t:
    t.write("schema = 1\n")
    for i, n in enumerate(names):
        t.write(f'[[dep]]\nname = "entry-{i:03d}"\ngroup = "core"\ndebian = "{n}"\nvoid = "{n}"\n')
with open(f"{root}/queries.sh", "w") as q:
    args = " ".join(names)
    q.write("dpkg-query -W -f='${binary:Package}\\t${db:Status-Abbrev}\\n' " + args + " >/dev/null 2>&1 || [ $? = 1 ]\n")
    q.write("apt-cache policy " + args + " >/dev/null 2>&1\n")
PY
export DPKG_ADMINDIR="$TMP/db/var/lib/dpkg" APT_CONFIG="$TMP/db/apt.conf"

"$NEXIL" deps plan --table "$TMP/deps.toml" > "$TMP/plan.out"
grep -q '150 packages, 40 to install\.' "$TMP/plan.out" || { cat "$TMP/plan.out" >&2; echo "the plan did not resolve" >&2; exit 1; }

hyperfine -N --warmup 3 --runs 30 --export-json "$TMP/plan.json" \
    "sh $TMP/queries.sh" "$NEXIL deps plan --table $TMP/deps.toml" >/dev/null

# void: an xbps-query that answers at once and counts itself; nothing is
# installed and the repositories offer everything, so each name takes
# both of its questions.
cat > "$TMP/bin/xbps-query" <<SH
#!/bin/sh
echo >> "$TMP/xbps-calls"
[ "\$1" = -p ] && exit 2
echo "\$4-1.0_1"
SH
chmod 755 "$TMP/bin/xbps-query"
: > "$TMP/xbps-calls"
START=$(date +%s%N)
PATH="$TMP/bin:$PATH" "$DRIVER" "$TMP/deps.toml" void > "$TMP/void.out"
END=$(date +%s%N)
CALLS=$(wc -l < "$TMP/xbps-calls")

/usr/bin/python3 - "$TMP/plan.json" "$CALLS" "$START" "$END" <<'PY'
import json, sys
queries, plan = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
calls, start, end = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
print(f"dpkg-query + apt-cache policy, 150 names  median {queries*1e3:7.2f} ms")
print(f"nexil deps plan, 150 entries on debian     median {plan*1e3:7.2f} ms  ratio to the two queries {plan/queries:5.2f}")
print(f"the same plan resolved for void            {calls} xbps-query processes ({calls/150:.1f} per package), {(end-start)/1e6:.1f} ms")
PY
