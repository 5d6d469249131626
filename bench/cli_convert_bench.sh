#!/usr/bin/env bash
# Whole runs, same machine, same file, side by side: orvel-cli convert of a
# 60-minute 44.1 kHz stereo 16-bit WAV into a 16 kHz sound file, against
# the one-line ffmpeg conversion to 16 kHz mono 4-bit ADPCM, and against
# sox's resampling to a 16 kHz mono WAV followed by orvel-cli import; then
# the peak memory of orvel-cli convert at two lengths, which must not grow
# with the file.
#
#   bench/cli_convert_bench.sh [BUILD_DIR] [RUNS]     (default: build, 3 runs)
#
# Needs hyperfine, sox, ffmpeg and GNU time (scripts/deps --test). Exits 1
# when orvel-cli convert is not at least 1.5 times as fast as the ffmpeg
# line, or when its peak memory grows by more than 1 MiB from the short file
# to the long one. The 60-minute WAV takes 635 MB in the temporary folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/needs.sh"
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-3}
cli=$build/cli/orvel-cli
needs_built "$cli"
needs_tools hyperfine sox ffmpeg /usr/bin/time python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out"

# Speech-band noise under a slow tremolo, different in each channel, as an
# editor's 44.1 kHz stereo export would be. 60 minutes and 6 minutes of it.
sox -r 44100 -c 2 -n -b 16 -e signed "$work/long.wav" synth 3600 pinknoise tremolo 3 60 vol 0.5
sox -r 44100 -c 2 -n -b 16 -e signed "$work/short.wav" synth 360 pinknoise tremolo 3 60 vol 0.5

echo "== whole runs: $(stat -c %s "$work/long.wav") bytes, 60 min at 44.1 kHz stereo =="
hyperfine --warmup 1 --runs "$runs" --style basic --export-json "$work/runs.json" \
  -n "orvel-cli convert" "'$cli' convert --quiet --dir '$work/out' '$work/long.wav'" \
  -n "ffmpeg adpcm_ima_wav" \
  "ffmpeg -nostdin -loglevel error -y -i '$work/long.wav' -ar 16000 -ac 1 -c:a adpcm_ima_wav '$work/ffmpeg.wav'" \
  -n "sox + orvel-cli import" \
  "sox '$work/long.wav' -r 16000 -c 1 -b 16 '$work/t.wav' && '$cli' import --quiet --dir '$work/out' '$work/t.wav'"

echo
echo "== peak memory of orvel-cli convert (GNU time, maximum resident set) =="
peak() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'
}
short_kb=$(peak "$cli" convert --quiet --dir "$work/out" "$work/short.wav")
long_kb=$(peak "$cli" convert --quiet --dir "$work/out" "$work/long.wav")
two_pass_kb=$(peak "$cli" convert --quiet --dir "$work/out" --loudness -20 --trim -50 "$work/long.wav")
ff_kb=$(peak ffmpeg -nostdin -loglevel error -y -i "$work/long.wav" -ar 16000 -ac 1 -c:a adpcm_ima_wav "$work/ffmpeg.wav")
echo "orvel-cli convert,  6 min: ${short_kb} KiB"
echo "orvel-cli convert, 60 min: ${long_kb} KiB"
echo "orvel-cli convert --loudness -20 --trim -50, 60 min: ${two_pass_kb} KiB"
echo "ffmpeg,            60 min: ${ff_kb} KiB"

python3 - "$work/runs.json" "$short_kb" "$long_kb" "$two_pass_kb" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
cli, ff, sox = runs["orvel-cli convert"], runs["ffmpeg adpcm_ima_wav"], runs["sox + orvel-cli import"]
ratio = ff["mean"] / cli["mean"]
growth = int(sys.argv[3]) - int(sys.argv[2])  # the same command on a file ten times as long
print()
for name, r in (("orvel-cli convert", cli), ("ffmpeg line", ff), ("sox + import", sox)):
    print(f"{name}: mean {r['mean']:.3f} s ± {r['stddev']:.3f} (user {r['user']:.3f} s)")
print(f"ffmpeg / orvel-cli convert = {ratio:.2f}x; sox + import / orvel-cli convert = {sox['mean'] / cli['mean']:.2f}x")
print(f"peak memory growth from 6 to 60 min: {growth} KiB")
ok = ratio >= 1.5 and growth <= 1024
print("targets (>= 1.5x faster than the ffmpeg line, memory flat):", "met" if ok else "MISSED")
sys.exit(0 if ok else 1)
PY
