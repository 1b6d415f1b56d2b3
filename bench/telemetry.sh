#!/bin/sh
# The telemetry words the shell runs on every tick: `nexil-accel resources`
# against `free -k` (procps, which reads the same /proc/meminfo in a small
# program), and one `game-performance-monitor --log-file` snapshot of a
# 50 MB MangoHud log against `tail -c 131072` of it; the ratios are what
# count.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
command -v free >/dev/null || { echo "free (procps) is not installed" >&2; exit 1; }
. "$HERE/lib/sandbox.sh"

LOG="$TMP/game.csv"
/usr/bin/python3 - "$LOG" <<'PY'
import sys
row = "60.1,16.6,12,40,90,55,70,2400,1000,6.5,250,1.1,12.1,0,3.2,4200,10\n"
with open(sys.argv[1], "w") as f:
    f.write("os,cpu,gpu,kernel,driver\nDebian,Ryzen,RX,6.1,Mesa\nv0.7.1\n")
    f.write("fps,frametime,cpu_load,cpu_power,gpu_load,cpu_temp,gpu_temp,gpu_core_clock,gpu_mem_clock,"
            "gpu_vram_used,gpu_power,gpu_voltage,ram_used,swap_used,process_rss,cpu_mhz,elapsed\n")
    f.write(row * (50 * 1000 * 1000 // len(row)))
PY
case "$("$ACCEL" game-performance-monitor --pid 0 --log-file "$LOG")" in
    *'"available":true'*'"fps":60.1'*) ;;
    *) echo "telemetry: the monitor did not read the log" >&2; exit 1 ;;
esac

hyperfine -N --warmup 10 --runs 200 --export-json "$TMP/resources.json" \
    "free -k" "$ACCEL resources" >/dev/null
hyperfine -N --warmup 10 --runs 200 --export-json "$TMP/monitor.json" \
    "tail -c 131072 $LOG" "$ACCEL game-performance-monitor --pid 0 --log-file $LOG" >/dev/null
/usr/bin/python3 - "$TMP/resources.json" "$TMP/monitor.json" <<'PY'
import json, sys
free, res = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
tail, mon = [r["median"] for r in json.load(open(sys.argv[2]))["results"]]
print("resources: %.2f ms, free -k %.2f ms, ratio %.2f" % (res * 1e3, free * 1e3, res / free))
print("game-performance-monitor on a 50 MB log: %.2f ms, tail -c 131072 %.2f ms, ratio %.2f"
      % (mon * 1e3, tail * 1e3, mon / tail))
PY
