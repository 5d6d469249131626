#!/usr/bin/env bash
# The searching encoder against the standard one and ffmpeg's IMA ADPCM
# encoder (adpcm_ima_wav, plain and -trellis 8), on the same clips in the
# same run: speech made by espeak-ng (Chinese and English) and one
# music-like clip made by sox, all 16 kHz mono. Prints SNR and segmental SNR
# clip by clip, the mean gain and speed at each search width, and checks the
# targets at the default width (build/bench/search_bench does the figures).
#
#   bench/search_bench.sh [BUILD_DIR]        (default: build)
#
# Needs espeak-ng, sox and ffmpeg (scripts/deps --test). Exits 1 when a
# target is missed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/needs.sh"
build=$(cd "${1:-$root/build}" && pwd)
bench=$build/bench/search_bench
needs_built "$bench"
needs_tools espeak-ng sox ffmpeg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

speak() {  # name voice speed pitch text
  espeak-ng -v "$2" -s "$3" -p "$4" -w "$1.raw.wav" "$5"
  sox -D "$1.raw.wav" -r 16000 -b 16 -c 1 "$1.wav" gain -n -1
}
speak zh1 cmn 175 50 "今天天气很好，我们一起去公园散步吧。春天来了，花儿都开了，小鸟在树上唱歌。请在听到提示音后留言，谢谢您的来电。"
speak zh2 cmn 150 70 "欢迎使用语音录放模块。本设备支持四到六十四兆位的串行闪存，可以存储多段语音。按下播放键开始播放，再按一次停止。"
speak en1 en-us 175 50 "The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore. Please leave a message after the tone."
speak en2 en-gb 140 30 "Welcome aboard. The next station is Central Park. Mind the gap between the train and the platform, and have a pleasant journey."
sox -D -n -r 16000 -b 16 -c 1 music.wav synth 10 pluck C3 pluck E3 pluck G3 pluck C4 tremolo 2 40 vol 0.5 fade 0.05 10 0.5

clips=(zh1 zh2 en1 en2 music)
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }
for c in "${clips[@]}"; do
  ff -i "$c.wav" -c:a adpcm_ima_wav "$c.ima.wav" && ff -i "$c.ima.wav" -c:a pcm_s16le "$c.ffmpeg.wav"
  ff -i "$c.wav" -c:a adpcm_ima_wav -trellis 8 "$c.t8.wav" && ff -i "$c.t8.wav" -c:a pcm_s16le "$c.ffmpeg-trellis8.wav"
done
# ffmpeg's own speed at -trellis 8, on all clips one after another.
sox "${clips[@]/%/.wav}" all.wav
start=$(date +%s.%N)
ff -i all.wav -c:a adpcm_ima_wav -trellis 8 all.t8.wav
end=$(date +%s.%N)
python3 -c "import sys; a=float(sys.argv[1]); t=float(sys.argv[2])-float(sys.argv[3]); print(f'ffmpeg -trellis 8: {a/t:.1f} x real time (wall clock)')" \
  "$(soxi -D all.wav)" "$end" "$start"

"$bench" --widths 1,2,4,8,12,16,20,24,32,64 --compare ffmpeg --compare ffmpeg-trellis8/ffmpeg --check default "${clips[@]/%/.wav}"
