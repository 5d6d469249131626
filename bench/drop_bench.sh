#!/usr/bin/env bash
# An hour of 44.1 kHz stereo MP3 dropped onto the window (the menu at its
# defaults: 16000 Hz, the searching encoder), against orvel-cli convert
# --quality best of the same file, in turns: the drop must list its row
# within 1.2 times the command's whole run, pump the window's events at
# least every 100 ms meanwhile, and make the very same sound file.
#
#   bench/drop_bench.sh [BUILD_DIR] [ROUNDS]     (default: build, 2 rounds)
#
# Needs sox, ffmpeg and GNU time (scripts/deps --test). The MP3 is made
# once, in about a minute, and kept in BUILD_DIR/bench-drop/ (58 MB). Prints
# each run, then the best of each side (wall clock and CPU), their ratio and
# the longest gap between two pumps over all the drops, with the load
# average before and after; exits 1 when a target is missed or the sound
# files differ. Each round takes some four minutes on the 2-core machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/needs.sh"
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-2}
cli=$build/cli/orvel-cli
drop=$build/bench/drop_bench
needs_built "$cli" "$drop"
needs_tools sox ffmpeg python3 /usr/bin/time

# Speech-like: noise in the voice band under a syllable-rate tremolo,
# different in each channel, encoded as a voice-over arrives (128 kbit/s).
cache=$build/bench-drop
mp3=$cache/hour.mp3
if [ ! -s "$mp3" ]; then
  mkdir -p "$cache"
  echo "making $mp3 (once) ..."
  sox -V1 -r 44100 -c 2 -n -b 16 -e signed -t raw - synth 3600 pinknoise band 1000 800 tremolo 4 70 vol 0.6 |
    ffmpeg -nostdin -loglevel error -y -f s16le -ar 44100 -ac 2 -i - -c:a libmp3lame -b:a 128k -f mp3 "$mp3.part"
  mv "$mp3.part" "$mp3"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Qt wants a private runtime folder; the user's may not exist here.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=offscreen

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$work/figures"
for ((r = 1; r <= rounds; r++)); do
  /usr/bin/time -f "%e %U %S" -o "$work/cli$r.time" \
    "$cli" convert --quality best --quiet --dir "$work/cli$r" "$mp3" >/dev/null 2>"$work/cli$r.err" ||
    { cat "$work/cli$r.err"; echo "orvel-cli convert failed"; exit 1; }
  read -r cli_s cli_user cli_sys <"$work/cli$r.time"
  cli_cpu=$(python3 -c "import sys; print(f'{float(sys.argv[1]) + float(sys.argv[2]):.3f}')" "$cli_user" "$cli_sys")
  echo "round $r: orvel-cli convert --quality best: $cli_s s (CPU $cli_cpu s)"

  "$drop" "$mp3" "$work/drop$r" >"$work/drop$r.txt" || { cat "$work/drop$r.txt"; echo "the drop listed no row"; exit 1; }
  echo "round $r: drop:"
  sed 's/^/  /' "$work/drop$r.txt"
  for side in cli drop; do
    cmp -s "$work/cli1/download/hour.bin" "$work/$side$r/download/hour.bin" ||
      { echo "round $r: $side's sound file differs from orvel-cli's first"; exit 1; }
  done
  figure() { sed -n "s/^$1 //p" "$work/drop$r.txt"; }
  echo "cli $cli_s cli_cpu $cli_cpu drop $(figure drop_s) drop_cpu $(figure cpu_s) gap $(figure longest_gap_ms)" \
    >>"$work/figures"
  rm -rf "$work/drop$r"
  [ "$r" = 1 ] || rm -rf "$work/cli$r"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "sound files: every run's download/hour.bin is byte for byte the same"

python3 - "$work/figures" <<'PY'
import sys
runs = [dict(zip(l.split()[::2], map(float, l.split()[1::2]))) for l in open(sys.argv[1])]
best = {k: min(r[k] for r in runs) for k in ("cli", "cli_cpu", "drop", "drop_cpu")}
gap = max(r["gap"] for r in runs)
ratio = best["drop"] / best["cli"]
print()
print(f"orvel-cli convert --quality best: {best['cli']:.3f} s, CPU {best['cli_cpu']:.3f} s (best of {len(runs)})")
print(f"drop onto the window, row listed: {best['drop']:.3f} s, CPU {best['drop_cpu']:.3f} s (best of {len(runs)})")
print(f"CPU drop / orvel-cli: {best['drop_cpu'] / best['cli_cpu']:.3f}")
print(f"ratio drop / orvel-cli: {ratio:.3f} (target <= 1.2): {'PASS' if ratio <= 1.2 else 'FAIL'}")
print(f"longest gap between pumps: {gap:.1f} ms (worst of {len(runs)}; target <= 100): {'PASS' if gap <= 100 else 'FAIL'}")
sys.exit(0 if ratio <= 1.2 and gap <= 100 else 1)
PY
