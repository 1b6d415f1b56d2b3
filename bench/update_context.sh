#!/bin/sh
# `nexil cli update-context` on the installed copy of the runtime whose
# checkout only the walk of the home finds: 400 folders of 10 in the home,
# none of the usual places a checkout, the checkout at ~/code/nexil. Shown
# as a ratio to `nexil cli version`; the walk is bounded by 2 s and should
# cost a small part of it.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
NEXIL="$BUILD/bin/nexil"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }

. "$(dirname "$0")/lib/sandbox.sh"
unset DOTS_CORE_CONFDIR NEXIL_RUNTIME_DIR NEXIL_SETUP_DIR
export NEXIL_SYSTEM_RUNTIME_DIR="$TMP/none" NEXIL_SYSTEM_RUNTIME_DIR_LOCAL="$TMP/none"
PAYLOAD="$XDG_CONFIG_HOME/quickshell/nexil"
mkdir -p "$XDG_RUNTIME_DIR" "$PAYLOAD" "$HOME/code/nexil/.git"
: > "$PAYLOAD/shell.qml"
printf '1.0.0\n' > "$PAYLOAD/VERSION"
: > "$HOME/code/nexil/shell.qml"
printf '#!/bin/sh\n' > "$HOME/code/nexil/setup"
chmod 755 "$HOME/code/nexil/setup"
/usr/bin/python3 - "$HOME" <<'PY'
import os, sys
for d in range(400):
    for s in range(10):
        os.makedirs(f"{sys.argv[1]}/d{d:03d}/s{s}", exist_ok=True)
PY

# Not marked installed: the answer is read, never written.
"$NEXIL" cli update-context "$PAYLOAD" | grep -q '"repoFound":true' || { echo "the walk found no checkout" >&2; exit 1; }
hyperfine -N --warmup 3 --runs 30 --export-json "$TMP/version.json" "$NEXIL cli version" >/dev/null
hyperfine -N --warmup 3 --runs 30 --export-json "$TMP/context.json" "$NEXIL cli update-context $PAYLOAD" >/dev/null

/usr/bin/python3 - "$TMP/version.json" "$TMP/context.json" <<'PY'
import json, sys
version, context = [json.load(open(p))["results"][0] for p in sys.argv[1:3]]
print(f"nexil cli version                     median {version['median']*1e3:7.1f} ms")
print(f"nexil cli update-context, home walk   median {context['median']*1e3:7.1f} ms  (max {context['max']*1e3:7.1f} ms)"
      f"  ratio {context['median']/version['median']:4.2f}")
PY
