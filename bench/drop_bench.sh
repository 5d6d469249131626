#!/usr/bin/env bash
# An hour of 44.1 kHz stereo MP3 dropped onto the window (the menu at its
# defaults: 16000 Hz, the searching encoder), against orvel-cli convert
# --quality best of the same file, in turns: the drop must list its row
# within 1.2 times the command's whole run, pump the window's events at
# least every 100 ms meanwhile, and make the very same sound file.
#
#   bench/drop_bench.sh [BUILD_DIR] [ROUNDS]     (default: build, 2 rounds)
#
# Needs sox and ffmpeg (scripts/deps --test). The MP3 is made once and kept
# in BUILD_DIR/bench-drop/ (about 58 MB). Prints each run, then the best of
# each side, their ratio and the longest gap between two pumps over all the
# drops; exits 1 when a target is missed or the sound files differ.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-2}
cli=$build/cli/orvel-cli
drop=$build/bench/drop_bench
for program in "$cli" "$drop"; do
  [ -x "$program" ] || { echo "no $program: build first (scripts/build)"; exit 2; }
done
for tool in sox ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool: scripts/deps --test"; exit 2; }
done

# Speech-like: noise in the voice band under a syllable-rate tremolo,
# different in each channel, encoded as a voice-over arrives (128 kbit/s).
cache=$build/bench-drop
mp3=$cache/hour.mp3
if [ ! -s "$mp3" ]; then
  mkdir -p "$cache"
  echo "making $mp3 (once) ..."
  sox -r 44100 -c 2 -n -b 16 -e signed -t wav - synth 3600 pinknoise band 1000 800 tremolo 4 70 vol 0.6 |
    ffmpeg -nostdin -loglevel error -y -f wav -i - -c:a libmp3lame -b:a 128k "$mp3.part"
  mv "$mp3.part" "$mp3"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Qt wants a private runtime folder; the user's may not exist here.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=offscreen

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$work/figures"
for ((r = 1; r <= rounds; r++)); do
  start=$EPOCHREALTIME
  "$cli" convert --quality best --quiet --dir "$work/cli$r" "$mp3" >/dev/null
  end=$EPOCHREALTIME
  cli_s=$(python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.3f}')" "$start" "$end")
  echo "round $r: orvel-cli convert --quality best  $cli_s s"

  "$drop" "$mp3" "$work/drop$r" >"$work/drop$r.txt" || { cat "$work/drop$r.txt"; echo "the drop listed no row"; exit 1; }
  sed -n 's/^/  /p' "$work/drop$r.txt"
  for side in cli drop; do
    cmp -s "$work/cli1/download/hour.bin" "$work/$side$r/download/hour.bin" ||
      { echo "round $r: $side's sound file differs from orvel-cli's first"; exit 1; }
  done
  echo "cli $cli_s drop $(sed -n 's/^drop_s //p' "$work/drop$r.txt") gap $(sed -n 's/^longest_gap_ms //p' "$work/drop$r.txt")" \
    >>"$work/figures"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "sound files: every run's download/hour.bin is byte for byte the same"

python3 - "$work/figures" <<'PY'
import sys
runs = [dict(zip(l.split()[::2], map(float, l.split()[1::2]))) for l in open(sys.argv[1])]
cli = min(r["cli"] for r in runs)
drop = min(r["drop"] for r in runs)
gap = max(r["gap"] for r in runs)
ratio = drop / cli
print()
print(f"orvel-cli convert --quality best: {cli:.3f} s (best of {len(runs)})")
print(f"drop onto the window, row listed: {drop:.3f} s (best of {len(runs)})")
print(f"ratio drop / orvel-cli: {ratio:.3f} (target <= 1.2): {'PASS' if ratio <= 1.2 else 'FAIL'}")
print(f"longest gap between pumps: {gap:.1f} ms (worst of {len(runs)}; target <= 100): {'PASS' if gap <= 100 else 'FAIL'}")
sys.exit(0 if ratio <= 1.2 and gap <= 100 else 1)
PY
