#!/usr/bin/env bash
# The Windows build's checks under Wine, in a Wine prefix of its own that is
# removed afterwards:
#  1. the core's test programs (ctest in the Windows build folder);
#  2. end to end, orvel-cli.exe against the Linux orvel-sim on a
#     pseudo-terminal mapped to Wine's COM1: test (the port named COM1, com1
#     and COM1:), --version, import (Chinese names included) byte-identical
#     to the Linux build's, download of a list file (read back and
#     compared), download-line.cmd for one module, upload byte-identical to
#     the Linux build's upload and to the files downloaded, export into a
#     folder, export, import and upload into a folder in a new folder
#     written with "\", a stopped import's exit status, the station
#     programming the module once and logging it, and a port another
#     orvel-cli.exe holds refused.
#   tests/windows_check.sh WINDOWS_BUILD LINUX_BUILD
set -euo pipefail
win=$(realpath "$1")
linux=$(realpath "$2")
src=$(realpath "$(dirname "$0")/..")
exe=$win/cli/orvel-cli.exe
cli=$linux/cli/orvel-cli
sim=$linux/sim/orvel-sim

work=$(mktemp -d /tmp/orvel-wine-XXXXXX)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all LANG=C.UTF-8
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
step() { echo "== windows_check: $*"; }
fail() { echo "windows_check: FAILED: $*" >&2; exit 1; }

step "Wine prefix"
wineboot -i >/dev/null 2>&1

step "core test programs under Wine"
(cd "$win" && ctest --output-on-failure)

step "module stand-in on COM1"
"$sim" --link "$work/com1" --erase-ms 300 >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do [ -L "$work/com1" ] && break; sleep 0.1; done
[ -L "$work/com1" ] || fail "orvel-sim did not start"
wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$(readlink -f "$work/com1")" /f >/dev/null 2>&1
wineserver -k || true  # the mapping is read when the server starts

step "test"
out=$(wine "$exe" test --port COM1 2>/dev/null | tr -d '\r')
[ "$out" = $'115200\t4' ] || fail "test printed '$out'"

step "the port in lower case and with a colon (com1 and COM1: are device names in every folder)"
for port in com1 COM1: com1:; do
  out=$(wine "$exe" test --port "$port" 2>&1 | tr -d '\r') || fail "test --port $port: $out"
  [ "$(head -n 1 <<<"$out")" = $'115200\t4' ] || fail "test --port $port printed '$out'"
done

step "--version"
version=$(sed -n 's/^project(orvel VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
out=$(wine "$exe" --version | tr -d '\r')
[ "$out" = "orvel-cli $version (Windows x86_64)" ] || fail "--version printed '$out'"

step "import, Chinese names included"
cd "$work"
sox -n -r 8000 -b 16 -c 1 "语音一.wav" synth 1.2 sine 440 fade 0 1.2 0.1
sox -n -r 16000 -b 16 -c 1 "b.wav" synth 0.6 pluck C4
espeak-ng -w speech.wav "one two three" && sox speech.wav -r 11025 -b 16 -c 1 "提示 音.wav"
mkdir W L
wine "$exe" import --quiet --dir 'W' ".\语音一.wav" b.wav "提示 音.wav" >"$work/W.rows"
"$cli" import --quiet --dir L "语音一.wav" b.wav "提示 音.wav" >"$work/L.rows" 2>/dev/null
tr -d '\r' <"$work/W.rows" | cmp - "$work/L.rows" || fail "import rows differ"
for f in L/download/*.bin; do
  cmp "$f" "W/download/${f##*/}" || fail "import of ${f##*/} differs from the Linux build's"
done
[ "$(ls W/download | wc -l)" = 3 ] || fail "import made $(ls W/download)"

step "download of a list file, read back and compared"
printf 'download\\语音一.bin\r\ndownload\\提示 音.bin\r\ndownload\\b.bin\r\n' >W/sounds.lst
wine "$exe" download --port COM1 --quiet --dir 'W' 'W\sounds.lst' || fail "download"

step "download-line.cmd: a module, then Q, which puts the console's code page back"
# A console of its own on a pseudo-terminal (chcp needs one); the keys are
# typed once the script waits for them.
mkdir line
cp "$exe" line/
sed 's/$/\r/' "$src/docs/windows/download-line.cmd" >line/download-line.cmd
printf '@echo off\r\nchcp 936 >nul\r\ncall ..\\line\\download-line.cmd COM1 sounds.lst\r\nchcp\r\n' >W/line-run.cmd
mkfifo "$work/keys"
(cd W && timeout 180 script -q -e -c "wine cmd /c line-run.cmd" /dev/null <"$work/keys" >"$work/line.log" 2>&1) &
line_run=$!
exec 3>"$work/keys"
prompts() { grep -c 'then Enter; Q and Enter end' "$work/line.log" || true; }
type_after_prompt() {
  for _ in $(seq 600); do [ "$(prompts)" -ge "$1" ] && break; sleep 0.1; done
  [ "$(prompts)" -ge "$1" ] || fail "download-line.cmd did not ask for module $1: $(cat "$work/line.log")"
  sleep 1  # until the console reads the keys as typed
  printf '%s\r' "$2" >&3
}
type_after_prompt 1 ""
type_after_prompt 2 q
line_status=0
wait "$line_run" || line_status=$?
exec 3>&-
said=$(tr -d '\r' <"$work/line.log" | sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g')
[ "$line_status" = 0 ] || fail "download-line.cmd ended with $line_status: $said"
grep -qx '1 OK, 0 FAILED' <<<"$said" || fail "download-line.cmd did not program the module: $said"
[ "$(grep 'code page' <<<"$said" | tail -n 1)" = "Active code page: 936" ] ||
  fail "download-line.cmd left the console's code page changed: $said"

step "upload: the same bytes as the Linux build's, and as the files sent"
wine "$exe" upload --port COM1 --baud 115200 --quiet --dir W >/dev/null || fail "upload under Wine"
"$cli" upload --port "$work/com1" --baud 115200 --quiet --dir L >/dev/null 2>&1 || fail "upload on Linux"
for f in L/upload/*.bin; do
  cmp "$f" "W/upload/${f##*/}" || fail "upload of ${f##*/} differs from the Linux build's"
done
n=1
for sent in "语音一" "提示 音" "b"; do
  cmp "W/download/$sent.bin" "W/upload/上传文件名00$n.bin" || fail "uploaded sound $n is not $sent.bin"
  n=$((n + 1))
done

step "export into a folder, of a name given with \\"
wine "$exe" export --quiet --dir 'W\exported' 'W\download\b.bin' >/dev/null || fail "export of W\\download\\b.bin"
"$cli" export --quiet --dir L/exported L/download/b.bin >/dev/null 2>&1 || fail "export on Linux"
cmp L/exported/b.wav W/exported/b.wav || fail "export gave $(ls W/exported)"

step "--dir written with \\ and not there yet is made, folder in folder: export, import, upload"
out=$(wine "$exe" export --quiet --dir 'E\new\deeper' 'W\download\b.bin' 2>&1) || fail "export into E\\new\\deeper: $out"
cmp L/exported/b.wav E/new/deeper/b.wav || fail "export into E\\new\\deeper made: $(find E)"
out=$(wine "$exe" import --quiet --dir 'I\new' b.wav 2>&1) || fail "import into I\\new: $out"
cmp L/download/b.bin I/new/download/b.bin || fail "import into I\\new made: $(find I)"
out=$(wine "$exe" upload --port COM1 --baud 115200 --quiet --dir 'U\new' 2>&1) || fail "upload into U\\new: $out"
for f in W/upload/*.bin; do
  cmp "$f" "U/new/upload/${f##*/}" || fail "upload into U\\new made: $(find U)"
done

step "a stopped import exits with 1, as a batch file's \"if errorlevel 1\" reads it"
# The searching encoder takes seconds over ten minutes of sound.
sox -n -r 16000 -b 16 -c 1 long.wav synth 600 sine 440
wine "$exe" import --quiet --quality best --dir S long.wav >"$work/stopped.log" 2>&1 &
importing=$!
for _ in $(seq 300); do [ -n "$(ls -A S/download 2>/dev/null)" ] && break; sleep 0.1; done
[ -n "$(ls -A S/download 2>/dev/null)" ] || fail "the import did not start"
kill -INT "$importing"  # Wine hands it on as Ctrl+C
status=0
wait "$importing" || status=$?
[ "$status" = 1 ] || fail "a stopped import gave exit status $status: $(cat "$work/stopped.log")"
[ "$(head -n 1 "$work/stopped.log" | tr -d '\r')" = "long.wav: 用户强制终止，导入失败！" ] ||
  fail "a stopped import said: $(cat "$work/stopped.log")"
[ -z "$(ls -A S/download)" ] || fail "a stopped import left $(ls -A S/download)"

step "station: the module on COM1 programmed once, and its record in the log"
out=$(wine "$exe" station --port COM1 --count 1 --log 'W\line.csv' --dir W 'W\sounds.lst' 2>&1 | tr -d '\r') ||
  fail "station: $out"
grep -q 'Z COM1 PASS [0-9.]* s, verified$' <<<"$out" || fail "station said: $out"
[ "$(sed -n 2p W/line.csv | cut -d, -f2,9,10 | tr -d '\r')" = "COM1,PASS,yes" ] || fail "station logged: $(cat W/line.csv)"

step "a port another process holds is refused"
commands() { grep -c '"event":"command"' "$work/sim.log" || true; }
before=$(commands)
wine "$exe" download --port COM1 --no-verify --quiet --dir W 'W\sounds.lst' >"$work/hold.log" 2>&1 &
holder=$!
# Held from its command frame on, through the erase wait.
for _ in $(seq 100); do [ "$(commands)" -gt "$before" ] && break; sleep 0.1; done
[ "$(commands)" -gt "$before" ] || fail "the holding download did not start"
status=0
refused=$(wine "$exe" test --port '\\.\com1' 2>&1) || status=$?
wait "$holder" || fail "the holding download: $(cat "$work/hold.log")"
[ "$status" = 1 ] || fail "a held port gave exit status $status"
[ "$(printf '%s\n' "$refused" | head -n 1 | tr -d '\r')" = '\\.\com1串口不存在、被占用或无法使用！' ] ||
  fail "a held port gave '$refused'"
step "all passed"
