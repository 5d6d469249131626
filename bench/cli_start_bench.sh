#!/usr/bin/env bash
# Whole runs, same machine, side by side: how fast orvel-cli starts, for the
# scripts that run one orvel-cli a file (500 short prompts, one import
# each), against orvel-sim --help, a program that links nothing but the C
# and C++ libraries. orvel-cli --help, and orvel-cli import of a 1-second
# 16 kHz WAV, its sound file written to a tmpfs folder (/dev/shm) and to the
# disk; then the shared libraries each program links, and peak memory.
#
#   bench/cli_start_bench.sh [BUILD_DIR] [ROUNDS]     (default: build, 5 rounds)
#
# Each round runs every command 100 times (hyperfine, no shell); the figure
# is the median of the rounds' medians, so that a busy moment of a shared
# machine spoils one round, not the result. The import to the disk is the
# one judged, as a script's would be; the one to tmpfs shows the program's
# own part, without the safe write's flush (the sound file and its folder
# put on the disk before the name is taken), which waits for the disk and
# for whatever else is being written to it.
#
# Needs hyperfine, sox, GNU time and python3 (scripts/deps --test). Exits 1
# when the import to the disk takes more than twice orvel-sim --help, or
# when orvel-cli links FFmpeg's libraries, libsoxr or libebur128.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/needs.sh"
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-5}
cli=$build/cli/orvel-cli
sim=$build/sim/orvel-sim
needs_built "$cli" "$sim"
needs_tools hyperfine sox /usr/bin/time python3

work=$(mktemp -d)
fast=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work" "$fast"' EXIT
sox -r 16000 -c 1 -n -b 16 -e signed "$work/one.wav" synth 1 pinknoise vol 0.5

echo "== start-up: $rounds rounds of 100 runs each, median of the rounds' medians =="
for r in $(seq "$rounds"); do
  hyperfine -N --warmup 10 --runs 100 --style none --export-json "$work/round$r.json" \
    -n "orvel-sim --help" "$sim --help" \
    -n "orvel-cli --help" "$cli --help" \
    -n "orvel-cli import, 1 s WAV, to tmpfs" "$cli import --quiet --dir $fast $work/one.wav" \
    -n "orvel-cli import, 1 s WAV, to the disk" "$cli import --quiet --dir $work/out $work/one.wav" \
    2>"$work/hyperfine.log" || { cat "$work/hyperfine.log"; exit 2; }
done

echo
echo "== shared libraries linked (ldd) and peak memory (GNU time, maximum resident set) =="
audio='libav(format|codec|util)|libsoxr|libebur128'
echo "orvel-sim:  $(ldd "$sim" | wc -l) libraries"
echo "orvel-cli:  $(ldd "$cli" | wc -l) libraries, $(ldd "$cli" | grep -cE "$audio" || true) of them audio libraries"
module=$build/convert/orvel-convert.so
[ -f "$module" ] && echo "orvel-convert.so (loaded by convert alone): $(ldd "$module" | wc -l) libraries"
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
echo "orvel-sim --help: $(peak "$sim" --help) KiB; orvel-cli --help: $(peak "$cli" --help) KiB;" \
  "orvel-cli import: $(peak "$cli" import --quiet --dir "$fast" "$work/one.wav") KiB"
linked=$(ldd "$cli" | grep -cE "$audio" || true)

python3 - "$linked" "$work"/round*.json <<'PY'
import json, statistics, sys
linked = int(sys.argv[1])
medians = {}
for path in sys.argv[2:]:
    for r in json.load(open(path))["results"]:
        medians.setdefault(r["command"], []).append(r["median"])
print()
figure = {name: statistics.median(m) for name, m in medians.items()}
for name, m in medians.items():
    print(f"{name:40s} {figure[name] * 1000:6.1f} ms  (rounds: {', '.join(f'{x * 1000:.1f}' for x in m)})")
sim = figure["orvel-sim --help"]
fast = figure["orvel-cli import, 1 s WAV, to tmpfs"]
disk = figure["orvel-cli import, 1 s WAV, to the disk"]
print(f"import to tmpfs / orvel-sim --help = {fast / sim:.2f}x; to the disk: {disk / sim:.2f}x; "
      f"orvel-cli --help / orvel-sim --help = {figure['orvel-cli --help'] / sim:.2f}x")
ok = disk <= 2 * sim and linked == 0
print("targets (import within 2x orvel-sim --help, no audio library linked):", "met" if ok else "MISSED")
sys.exit(0 if ok else 1)
PY
