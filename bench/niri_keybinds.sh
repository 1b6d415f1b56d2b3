#!/bin/sh
# The niri cheatsheet the shell's panel waits on: `niri-keybinds` on a
# configuration of 300 binds (in a binds block of config.kdl and an
# included file) as a ratio to the accelerator's bare start (its usage).
set -eu
. "$(dirname "$0")/niri_home"

/usr/bin/python3 - "$TMP" <<'PY'
import sys
root = sys.argv[1]
actions = [
    'spawn "kitty"', 'spawn "nexil" "ipc" "call" "overview" "toggle"', 'focus-column-left',
    'set-column-width "-10%"', 'focus-workspace {n}', 'move-column-to-workspace {n}',
    'spawn "wpctl" "set-volume" "@DEFAULT_AUDIO_SINK@" "5%+"', 'close-window', 'screenshot',
    'spawn "brightnessctl" "set" "5%-"',
]
keys = [chr(ord('A') + i) for i in range(26)] + [str(i) for i in range(10)]
mods = ['Mod', 'Mod+Shift', 'Mod+Ctrl', 'Mod+Alt', 'Ctrl+Alt', 'Mod+Shift+Ctrl', 'Alt', 'Shift', 'Mod+Ctrl+Alt']
lines = []
for n in range(300):
    combo = f'{mods[n // len(keys)]}+{keys[n % len(keys)]}'
    action = actions[n % len(actions)].format(n=n % 10 + 1)
    if n % 7 == 0:
        lines.append(f'    {combo} hotkey-overlay-title="Bind {n}" {{ {action}; }}')
    elif n % 11 == 0:
        lines.append(f'    {combo} {{\n        {action}\n    }}')
    else:
        lines.append(f'    {combo} {{ {action}; }}')
    if n % 25 == 0:
        lines.append(f'    // a comment before bind {n}')
with open(f'{root}/config.kdl', 'w') as f:
    f.write('input {\n    keyboard {\n        xkb { layout "us"; }\n    }\n}\n')
    f.write('include "binds.kdl"\n')
    f.write('binds {\n' + '\n'.join(lines[:150]) + '\n}\n')
with open(f'{root}/binds.kdl', 'w') as f:
    f.write('binds {\n' + '\n'.join(lines[150:]) + '\n}\n')
PY

hyperfine -N --warmup 20 --runs 300 --export-json "$TMP/times.json" \
    "$ACCEL" "$ACCEL niri-keybinds $TMP/config.kdl" >/dev/null

/usr/bin/python3 - "$TMP/times.json" <<'PY'
import json, sys
bare, cheat = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
print(f"nexil-accel (usage)             median {bare*1e6:8.0f} us")
print(f"niri-keybinds, 300 binds        median {cheat*1e6:8.0f} us  ratio to the bare start {cheat/bare:5.2f}")
PY
