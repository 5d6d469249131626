#!/usr/bin/env bash
# A production line: four modules programmed by one orvel-cli download at
# once must take within 5 % of one module's time, the line and not the tool
# being the limit. Both runs download and read back a full 4 Mbit set at
# 460800 baud against module stand-ins that pace every byte at its line
# time, each on a pseudo-terminal of its own.
#
#   bench/cli_lines_bench.sh [BUILD_DIR] [RUNS]     (default: build, 3 runs)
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
simpids=()
cleanup() {
  for pid in "${simpids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# Four sounds of 508 pages each: with the 16 directory pages, the whole
# 4 Mbit module.
for i in 1 2 3 4; do
  sox -r 16000 -c 1 -n -b 16 -e signed "$work/s$i.wav" synth 260096s pinknoise tremolo $((i + 2)) 60 vol 0.5
done
"$cli" import --quiet --dir "$work" "$work"/s?.wav >/dev/null
set=(download/s1.bin download/s2.bin download/s3.bin download/s4.bin)

for i in 1 2 3 4; do
  "$sim" --link "$work/module$i" --mbit 4 --baud 460800 --pace >"$work/sim$i.log" &
  simpids+=($!)
done
for i in 1 2 3 4; do
  for _ in $(seq 100); do [ -e "$work/module$i" ] && break; sleep 0.05; done
done

(cd "$work" && hyperfine --runs "$runs" --show-output --export-json "$work/runs.json" \
  -n "one module" \
  "'$cli' download --quiet --port '$work/module1' ${set[*]}" \
  -n "four modules at once" \
  "'$cli' download --quiet --ports '$work/module1,$work/module2,$work/module3,$work/module4' ${set[*]}")

python3 - "$work/runs.json" "$work"/sim?.log <<'PY'
import json, sys
one, four = json.load(open(sys.argv[1]))["results"]
complete = [sum('"event":"download"' in l and '"complete":true' in l and '"lost":0' in l for l in open(log))
            for log in sys.argv[2:]]
off = (four["mean"] - one["mean"]) / one["mean"] * 100
print(f"\none module:   mean {one['mean']:.3f} s (min {one['min']:.3f}, max {one['max']:.3f})")
print(f"four modules: mean {four['mean']:.3f} s (min {four['min']:.3f}, max {four['max']:.3f}); {off:+.2f} % of one")
print(f"complete downloads seen by each module: {complete}")
runs = len(one["times"])
ok = off <= 5 and complete[0] == 2 * runs and all(c == runs for c in complete[1:])
print("target (four within 5 % of one):", "met" if ok else "MISSED")
sys.exit(0 if ok else 1)
PY
