#!/usr/bin/env bash
# A whole download with read-back check of a full 4 Mbit module, against the
# module stand-in pacing every byte at its line time at 460800 baud:
# orvel-cli download --verify must take within 2 % of twice the line time
# (every page out, every page back) plus the model's erase wait.
#
#   bench/cli_verify_bench.sh [BUILD_DIR] [RUNS]     (default: build, 3 runs)
#
# Needs hyperfine and sox (scripts/deps --test). Exits 1 when the target is
# missed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/needs.sh"
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-3}
cli=$build/cli/orvel-cli
sim=$build/sim/orvel-sim
needs_built "$cli" "$sim"
needs_tools hyperfine sox python3

work=$(mktemp -d)
simpid=
cleanup() {
  [ -n "$simpid" ] && kill "$simpid" 2>/dev/null && wait "$simpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Four sounds of 508 pages each (260096 samples = 520192 audio bytes, whole
# pages with no padding): with the 16 directory pages, 2048 pages, the whole
# module.
for i in 1 2 3 4; do
  sox -r 16000 -c 1 -n -b 16 -e signed "$work/s$i.wav" synth 260096s pinknoise tremolo $((i + 2)) 60 vol 0.5
done
"$cli" import --quiet --dir "$work" "$work"/s?.wav >/dev/null

"$sim" --link "$work/module" --mbit 4 --baud 460800 --pace >"$work/sim.log" &
simpid=$!
for _ in $(seq 100); do [ -e "$work/module" ] && break; sleep 0.05; done

(cd "$work" && hyperfine --runs "$runs" --show-output --export-json "$work/runs.json" \
  -n "orvel-cli download --verify, 4 Mbit at 460800" \
  "'$cli' download --quiet --port '$work/module' --baud 460800 --model 4 --verify download/s1.bin download/s2.bin download/s3.bin download/s4.bin")

python3 - "$work/runs.json" "$work/sim.log" <<'PY'
import json, sys
run = json.load(open(sys.argv[1]))["results"][0]
pages, frame, baud, erase = 2048, 262, 460800, 10
line = pages * frame * 10 / baud
target = 2 * line + erase
complete = sum('"event":"download"' in l and '"complete":true' in l and '"lost":0' in l
               for l in open(sys.argv[2]))
off = (run["mean"] - target) / target * 100
print(f"\nline time one way {line:.3f} s; target 2 x line + {erase} s erase = {target:.3f} s")
print(f"orvel-cli download --verify: mean {run['mean']:.3f} s (min {run['min']:.3f}, max {run['max']:.3f}); "
      f"{off:+.2f} % of the target; complete downloads seen by the module: {complete}")
ok = abs(off) <= 2 and complete == len(run["times"])
print("target (within 2 %):", "met" if ok else "MISSED")
sys.exit(0 if ok else 1)
PY
