#!/bin/sh
# `nexil info` over a linked checkout whose origin is a local bare
# repository reached over file://, then the same checkout with an origin
# that refuses at once (no repository behind the URL). The report's cost is
# its git runs and the fetch; a refused fetch should cost about the same
# as a local one, nowhere near the command's 90 s bound.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
NEXIL="$BUILD/bin/nexil"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
[ -x /usr/bin/git ] || { echo "git is not installed" >&2; exit 1; }

. "$(dirname "$0")/lib/sandbox.sh"
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
export GIT_AUTHOR_NAME=bench GIT_AUTHOR_EMAIL=bench@example.invalid
export GIT_COMMITTER_NAME=bench GIT_COMMITTER_EMAIL=bench@example.invalid
unset DOTS_CORE_CONFDIR NEXIL_PREBUILT_FROM
export NEXIL_SYSTEM_RUNTIME_DIR="$TMP/none" NEXIL_SYSTEM_RUNTIME_DIR_LOCAL="$TMP/none"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/nexil" "$XDG_STATE_HOME/quickshell/snapshots"
printf '{"panelFamily": "vl"}\n' > "$XDG_CONFIG_HOME/nexil/config.json"

# A checkout of some size: 2,000 tracked files in 40 folders.
UP="$TMP/upstream"
git init -q -b main "$UP"
/usr/bin/python3 - "$UP" <<'PY'
import os, sys
root = sys.argv[1]
for m in range(40):
    os.makedirs(f"{root}/modules/m{m:02d}", exist_ok=True)
    for i in range(50):
        with open(f"{root}/modules/m{m:02d}/Part{i:02d}.qml", "w") as f:
            f.write(f"// module {m} part {i}\n" * 20)
with open(f"{root}/VERSION", "w") as f:
    f.write("1.0.0\n")
with open(f"{root}/shell.qml", "w") as f:
    f.write("// shell\n")
with open(f"{root}/setup", "w") as f:
    f.write("#!/bin/sh\n")
os.chmod(f"{root}/setup", 0o755)
PY
git -C "$UP" add -A
git -C "$UP" commit -q -m "the shell"
git clone -q --bare "$UP" "$TMP/origin.git"
CHECKOUT="$TMP/shell"
git clone -q "file://$TMP/origin.git" "$CHECKOUT"
export NEXIL_SETUP_DIR="$CHECKOUT" NEXIL_RUNTIME_DIR="$CHECKOUT"

"$NEXIL" info | grep -q '^Remote: *up to date$' || { echo "the local remote is not up to date" >&2; exit 1; }
hyperfine -N --warmup 3 --runs 30 --export-json "$TMP/local.json" "$NEXIL info" >/dev/null

git -C "$CHECKOUT" remote set-url origin "file://$TMP/refused.git"
"$NEXIL" info | grep -q '^Remote: *offline or missing remote$' || { echo "the refused remote was reached" >&2; exit 1; }
hyperfine -N --warmup 3 --runs 30 --export-json "$TMP/refused.json" "$NEXIL info" >/dev/null

/usr/bin/python3 - "$TMP/local.json" "$TMP/refused.json" <<'PY'
import json, sys
local, refused = [json.load(open(p))["results"][0] for p in sys.argv[1:3]]
print(f"nexil info, local remote over file://   median {local['median']*1e3:7.1f} ms  (max {local['max']*1e3:7.1f} ms)")
print(f"nexil info, remote that refuses at once  median {refused['median']*1e3:7.1f} ms  (max {refused['max']*1e3:7.1f} ms)"
      f"  ratio {refused['median']/local['median']:4.2f}")
PY
