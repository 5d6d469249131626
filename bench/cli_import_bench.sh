#!/usr/bin/env bash
# Whole runs, same machine, same file, side by side: orvel-cli import of a
# 60-minute 16 kHz mono WAV against the nearest public 4-bit ADPCM encoders,
# sox (IMA ADPCM) and ffmpeg (adpcm_ima_wav); then the peak memory of
# orvel-cli import at two lengths, which must not grow with the file.
#
#   bench/cli_import_bench.sh [BUILD_DIR] [RUNS]     (default: build, 5 runs)
#
# Needs hyperfine, sox, ffmpeg and GNU time (scripts/deps --test). Exits 1
# when orvel-cli is not at least twice as fast as ffmpeg, or when its peak
# memory grows by more than 1 MiB from the short file to the long one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-5}
cli=$build/cli/orvel-cli
[ -x "$cli" ] || { echo "no $cli: build first (scripts/build)"; exit 2; }
for tool in hyperfine sox ffmpeg /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool: scripts/deps --test"; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out"

# Speech-band noise under a slow tremolo: the encoder never settles, as on
# real recordings. 60 minutes and 6 minutes of it.
sox -r 16000 -c 1 -n -b 16 -e signed "$work/long.wav" synth 3600 pinknoise tremolo 3 60 vol 0.5
sox -r 16000 -c 1 -n -b 16 -e signed "$work/short.wav" synth 360 pinknoise tremolo 3 60 vol 0.5

echo "== whole runs: $(stat -c %s "$work/long.wav") bytes, 60 min at 16 kHz mono =="
hyperfine --warmup 1 --runs "$runs" --style basic --export-json "$work/runs.json" \
  -n "orvel-cli import" "'$cli' import --dir '$work/out' '$work/long.wav'" \
  -n "sox -e ima-adpcm" "sox '$work/long.wav' -e ima-adpcm '$work/sox.wav'" \
  -n "ffmpeg adpcm_ima_wav" "ffmpeg -nostdin -loglevel error -y -i '$work/long.wav' -c:a adpcm_ima_wav '$work/ffmpeg.wav'"

echo
echo "== peak memory of orvel-cli import (GNU time, maximum resident set) =="
peak() {
  /usr/bin/time -v "$cli" import --quiet --dir "$work/out" "$1" 2>&1 >/dev/null |
    sed -n 's/.*Maximum resident set size (kbytes): //p'
}
short_kb=$(peak "$work/short.wav")
long_kb=$(peak "$work/long.wav")
sox_kb=$(/usr/bin/time -v sox "$work/long.wav" -e ima-adpcm "$work/sox.wav" 2>&1 | sed -n 's/.*Maximum resident set size (kbytes): //p')
ff_kb=$(/usr/bin/time -v ffmpeg -nostdin -loglevel error -y -i "$work/long.wav" -c:a adpcm_ima_wav "$work/ffmpeg.wav" 2>&1 |
  sed -n 's/.*Maximum resident set size (kbytes): //p')
echo "orvel-cli import,  6 min: ${short_kb} KiB"
echo "orvel-cli import, 60 min: ${long_kb} KiB"
echo "sox,              60 min: ${sox_kb} KiB"
echo "ffmpeg,           60 min: ${ff_kb} KiB"

python3 - "$work/runs.json" "$short_kb" "$long_kb" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
cli, ff = runs["orvel-cli import"], runs["ffmpeg adpcm_ima_wav"]
ratio = ff["mean"] / cli["mean"]
growth = int(sys.argv[3]) - int(sys.argv[2])
print()
print(f"orvel-cli import: mean {cli['mean']:.3f} s (user {cli['user']:.3f} s); "
      f"ffmpeg: mean {ff['mean']:.3f} s (user {ff['user']:.3f} s); ffmpeg / orvel-cli = {ratio:.2f}x")
print(f"peak memory growth from 6 to 60 min: {growth} KiB")
ok = ratio >= 2.0 and growth <= 1024
print("targets (>= 2x faster than ffmpeg, memory flat):", "met" if ok else "MISSED")
sys.exit(0 if ok else 1)
PY
