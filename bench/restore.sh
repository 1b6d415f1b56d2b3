#!/bin/sh
# A native restore of a snapshot over an installation that has not changed
# since (200 MB runtime of 5,000 files: rsync --checksum reads every byte of
# both trees), as a ratio to a bare `rsync -a --checksum` between the same
# trees.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
NEXIL="$BUILD/bin/nexil"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
H="$TMP/home"
CONFIG="$H/.config" STATE="$H/.local/state" DATA="$H/.local/share"
RUNTIME="$CONFIG/quickshell/nexil" PROFILE="$CONFIG/nexil" SNAPS="$STATE/quickshell/snapshots"
mkdir -p "$RUNTIME/scripts" "$PROFILE" "$TMP/repo" "$H/.local/bin" "$TMP/cli"
printf 'Shell {}\n' > "$RUNTIME/shell.qml"
printf '#!/bin/bash\nexit 0\n' > "$RUNTIME/scripts/nexil"
chmod 755 "$RUNTIME/scripts/nexil"
printf '1.0.0\n' > "$RUNTIME/VERSION"
printf '{"version":"1.0.0","commit":"abc1234"}' > "$PROFILE/version.json"
printf '{"parts":{}}' > "$TMP/prebuilt.json"
cp "$NEXIL" "$TMP/cli/nexil"
/usr/bin/python3 - "$RUNTIME" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(50):
    os.makedirs(f"{root}/assets/d{d:02}", exist_ok=True)
    for f in range(100):
        with open(f"{root}/assets/d{d:02}/f{f:03}.bin", "wb") as out:
            out.write(os.urandom(40 * 1024))
PY
export HOME="$H" XDG_CONFIG_HOME="$CONFIG" XDG_STATE_HOME="$STATE" XDG_DATA_HOME="$DATA" XDG_RUNTIME_DIR="$TMP/run"
unset WAYLAND_DISPLAY NIRI_SOCKET
mkdir -p "$XDG_RUNTIME_DIR"
ID=$("$NEXIL" cli snapshot create "$SNAPS" "$CONFIG" "$PROFILE" "$STATE" "$DATA" "$TMP/prebuilt.json" \
    "$TMP/cli/nexil" "" abc1234 1.0.0 bench "" "" 5)
RESTORE="$NEXIL cli snapshot-restore $SNAPS $ID $CONFIG $PROFILE $STATE $DATA $TMP/prebuilt.json $H/.local/bin $TMP/repo '' true ''"
RSYNC="rsync -a --checksum -- $SNAPS/$ID/nexil/ $RUNTIME/"
# Once, so that both start from the same mirrored tree.
sh -c "$RESTORE" >/dev/null
hyperfine --warmup 2 --runs 10 --export-json "$TMP/restore.json" "$RSYNC" "$RESTORE" >/dev/null

/usr/bin/python3 - "$TMP/restore.json" <<'PY'
import json, sys
rsync, restore = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
print(f"rsync -a --checksum (200 MB)     median {rsync*1e3:8.1f} ms")
print(f"nexil cli snapshot-restore       median {restore*1e3:8.1f} ms  ratio to rsync {restore/rsync:5.2f}")
PY
