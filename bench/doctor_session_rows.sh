#!/bin/sh
# The doctor's session rows (`nexil doctor --check --only=20,21,22,24,26`:
# rival daemons and shells, wallpapers, the compositor configuration and
# the session services) on a healthy session: an answering stand-in user
# and system manager, a session environment the services share, a
# Bluetooth adapter whose service runs, and a notification bus owner.
# Prints each row's median time above a run of no step and the child
# processes the rows start (each a process start; on a real machine each
# systemctl question is also a round trip to the manager). The adapter
# is read through the test root only in builds with the test hooks; a
# release build looks at the machine's own /sys.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
NEXIL="$BUILD/bin/nexil"
STANDIN="$BUILD/testbin/fakesystemctl/systemctl"
for tool in hyperfine strace; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
[ -x "$STANDIN" ] || { echo "the fakes are not built ($STANDIN); configure with NEXIL_TESTS=ON" >&2; exit 1; }

. "$(dirname "$0")/lib/sandbox.sh"
W="$TMP"
RUN="$XDG_RUNTIME_DIR"
STATE="$RUN/systemd/stand-in"
export NEXIL_TEST_SYSTEM_ROOT="$W/root"
export NEXIL_SYSTEM_RUNTIME_DIR="$W/nothing" NEXIL_FALLBACK_SYSTEM_RUNTIME_DIR="$W/nothing"
export WAYLAND_DISPLAY=wayland-0 XDG_CURRENT_DESKTOP=niri
export PATH="$W/bin:/usr/bin:/bin"
unset NEXIL_RUNTIME_DIR NIRI_SOCKET UMBRIEL_SOCKET KELBO_SOCKET HYPRLAND_INSTANCE_SIGNATURE
mkdir -p "$W/bin" "$W/nothing" "$STATE/units" "$STATE/system/units" "$HOME/.config/nexil" \
    "$W/root/sys/class/bluetooth/hci0"
chmod 700 "$RUN"
ln -s "$STANDIN" "$W/bin/systemctl"
# The notification name belongs to nobody the rows would name.
printf '#!/bin/sh\necho "u 1"\n' > "$W/bin/busctl"
chmod 755 "$W/bin/busctl"

accept_every_connection "$RUN/systemd/private"

# Sound and portals running, the environment shared, Bluetooth active.
printf 'WAYLAND_DISPLAY=wayland-0\0XDG_CURRENT_DESKTOP=niri\0' > "$STATE/environment"
for unit in pipewire.socket pipewire-pulse.socket wireplumber.service xdg-desktop-portal.service; do
    printf 'LoadState=loaded\nActiveState=active\n' > "$STATE/units/$unit"
done
printf 'LoadState=loaded\nActiveState=active\n' > "$STATE/system/units/bluetooth.service"

ROWS=20,21,22,24,26
"$NEXIL" doctor --check --only=26 >/dev/null || { echo "the session services row is not healthy" >&2; exit 1; }

for row in 20 21 22 24 26 0 $ROWS; do
    hyperfine -N -i --warmup 3 --runs 30 --export-json "$W/t$row.json" "$NEXIL doctor --check --only=$row" \
        >/dev/null 2>&1
done
strace -f -qq -s 256 -e trace=execve -e signal=none -o "$W/trace" "$NEXIL" doctor --check --only=$ROWS >/dev/null || true
/usr/bin/python3 - "$W" "$ROWS" <<'PY'
import json, sys
work, rows = sys.argv[1], sys.argv[2]
def median(row):
    return json.load(open(f"{work}/t{row}.json"))["results"][0]["median"]
base = median(0)
for row in rows.split(",") + [rows]:
    t = median(row)
    print(f"doctor --check --only={row:16s} median {t*1e3:8.2f} ms  above no step {max(t-base, 0)*1e3:8.2f} ms")
PY
print_children "$W/trace" "child processes of the rows"
