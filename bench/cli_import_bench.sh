#!/usr/bin/env bash
# Whole runs, same machine, same file, side by side: orvel-cli import of a
# 60-minute 16 kHz mono WAV against the nearest public 4-bit ADPCM encoders,
# sox (IMA ADPCM) and ffmpeg (adpcm_ima_wav); then the peak memory of
# orvel-cli import at two lengths, which must not grow with the file.
#
#   bench/cli_import_bench.sh [BUILD_DIR] [ROUNDS]     (default: build, 5 rounds)
#
# orvel-cli and ffmpeg take turns, three runs each a round, and are judged
# by the median of all their runs: on a shared machine a busy moment then
# spoils a few runs of both rather than the mean of one. sox, forty times
# slower, runs once.
#
# Needs hyperfine, sox, ffmpeg and GNU time (scripts/deps --test). Exits 1
# when orvel-cli's median is not at most half ffmpeg's, or when its peak
# memory grows by more than 1 MiB from the short file to the long one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/needs.sh"
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-5}
cli=$build/cli/orvel-cli
needs_built "$cli"
needs_tools hyperfine sox ffmpeg /usr/bin/time python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out"

# Speech-band noise under a slow tremolo: the encoder never settles, as on
# real recordings. 60 minutes and 6 minutes of it.
sox -r 16000 -c 1 -n -b 16 -e signed "$work/long.wav" synth 3600 pinknoise tremolo 3 60 vol 0.5
sox -r 16000 -c 1 -n -b 16 -e signed "$work/short.wav" synth 360 pinknoise tremolo 3 60 vol 0.5

echo "== whole runs: $(stat -c %s "$work/long.wav") bytes, 60 min at 16 kHz mono, $rounds rounds =="
for r in $(seq "$rounds"); do
  hyperfine --warmup 1 --runs 3 --style basic --export-json "$work/round$r.json" \
    -n "orvel-cli import" "'$cli' import --dir '$work/out' '$work/long.wav'" \
    -n "ffmpeg adpcm_ima_wav" "ffmpeg -nostdin -loglevel error -y -i '$work/long.wav' -c:a adpcm_ima_wav '$work/ffmpeg.wav'"
done
hyperfine --runs 1 --style basic --export-json "$work/sox.json" \
  -n "sox -e ima-adpcm" "sox '$work/long.wav' -e ima-adpcm '$work/sox.wav'"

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

python3 - "$short_kb" "$long_kb" "$work/sox.json" "$work"/round*.json <<'PY'
import json, statistics, sys
times, cpu = {}, {}
for path in sys.argv[3:]:
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
        cpu.setdefault(r["command"], []).append(r["user"] + r["system"])
median = {name: statistics.median(t) for name, t in times.items()}
ratio = median["ffmpeg adpcm_ima_wav"] / median["orvel-cli import"]
growth = int(sys.argv[2]) - int(sys.argv[1])
print()
for name, t in times.items():
    print(f"{name}: median {median[name]:.3f} s of {len(t)} runs ({min(t):.3f} s to {max(t):.3f} s), "
          f"user + system {statistics.mean(cpu[name]):.3f} s")
print(f"ffmpeg / orvel-cli = {ratio:.2f}x; sox / orvel-cli = {median['sox -e ima-adpcm'] / median['orvel-cli import']:.1f}x")
print(f"peak memory growth from 6 to 60 min: {growth} KiB")
ok = ratio >= 2.0 and growth <= 1024
print("targets (>= 2x faster than ffmpeg, memory flat):", "met" if ok else "MISSED")
sys.exit(0 if ok else 1)
PY
