#!/usr/bin/env bash
# The bash completion of orvel-cli, typed into a real bash: commands, options,
# option values, serial devices and files by extension; once on its own and
# once under the bash-completion package, which supplies other file helpers.
#   completion_check.sh COMPLETION_FILE
set -euo pipefail
completion=$(realpath "$1")
helper=$(realpath "$(dirname "$0")/support/complete_in_bash.sh")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Serial devices the port completion should find (and one it should not:
# ttyS0), and files of every kind a command may take beside a folder.
d=$work/dev
mkdir -p "$d/serial/by-id" "$d/serial/by-path" "$work/files/voice"
touch "$d/ttyUSB0" "$d/ttyUSB1" "$d/ttyACM0" "$d/ttyS0"
ln -s ../../ttyUSB0 "$d/serial/by-id/usb-FTDI_FT232R-if00-port0"
ln -s ../../ttyUSB1 "$d/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"
ln -s ../../ttyACM0 "$d/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0"
export COMPLETION_SETUP="_orvel_cli_dev_root=$d"
cd "$work/files"
touch a.wav B.WAV 语音.wav c.bin d.lst e.txt voice/f.wav line.csv
coms="COM1 COM10 COM11 COM12 COM13 COM14 COM15 COM16 COM2 COM3 COM4 COM5 COM6 COM7 COM8 COM9"
models="16 32 4 64 8 ORVEL(04)-04Mb ORVEL(08)-08Mb ORVEL(16)-16Mb ORVEL(32)-32Mb ORVEL(64)-64Mb"

# Typed line | what completion leaves in it (readline lists in C order).
cases=(
  "orvel-cli dow<TAB>|orvel-cli download"
  "orvel-cli download --baud <ALL>|orvel-cli download --baud 115200 230400 460800 57600"
  "orvel-cli upload --baud=2<TAB>|orvel-cli upload --baud=230400"
  "orvel-cli |orvel-cli --help --version convert download export help import list plan station test upload"
  "orvel-cli help |orvel-cli help convert download export import list plan station test upload"
  "orvel-cli download --|orvel-cli download --baud --dir --help --json --model --no-verify --port --ports --quiet"
  "orvel-cli upload --|orvel-cli upload --baud --dir --help --json --name --port --quiet"
  "orvel-cli import --|orvel-cli import --dir --help --json --quality --quiet --search-width"
  "orvel-cli import --quality <ALL>|orvel-cli import --quality best standard"
  "orvel-cli import --quality=b<TAB>|orvel-cli import --quality=best"
  "orvel-cli import --search-width <ALL>|orvel-cli import --search-width"
  "orvel-cli test --|orvel-cli test --help --json --port --ports --quiet"
  "orvel-cli download --model |orvel-cli download --model $models"
  "orvel-cli download --model ORV<TAB>08<TAB>|orvel-cli download --model ORVEL(08)-08Mb"
  "orvel-cli test --port |orvel-cli test --port $d/serial/by-id/usb-FTDI_FT232R-if00-port0 $d/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0 $d/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0 $d/ttyACM0 $d/ttyUSB0 $d/ttyUSB1 $coms all"
  "orvel-cli upload --port |orvel-cli upload --port $d/serial/by-id/usb-FTDI_FT232R-if00-port0 $d/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0 $d/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0 $d/ttyACM0 $d/ttyUSB0 $d/ttyUSB1 $coms"
  "orvel-cli download --port $d/serial/by-p<TAB>|orvel-cli download --port $d/serial/by-path/pci-0000:00:14.0-usb-0:"
  "orvel-cli download --port $d/serial/by-path/pci-0000:00:14.0-usb-0:3<TAB>|orvel-cli download --port $d/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0"
  "orvel-cli test --ports=COM2,$d/serial/by-path/pci-0000:00:14.0-usb-0:2<TAB>|orvel-cli test --ports=COM2,$d/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"
  "orvel-cli download --port COM1<TAB>|orvel-cli download --port COM1"
  "orvel-cli download --port a<TAB>|orvel-cli download --port all"
  "orvel-cli download --ports COM2,$d/ttyA<TAB>|orvel-cli download --ports COM2,$d/ttyACM0"
  "orvel-cli test --ports=$d/ttyUSB0,$d/ttyAC<TAB>|orvel-cli test --ports=$d/ttyUSB0,$d/ttyACM0"
  "orvel-cli import |orvel-cli import B.WAV a.wav voice 语音.wav"
  "orvel-cli import --dir voice voice/|orvel-cli import --dir voice voice/f.wav"
  "orvel-cli export |orvel-cli export c.bin voice"
  "orvel-cli export --dir |orvel-cli export --dir voice"
  "orvel-cli list |orvel-cli list d.lst voice"
  "orvel-cli download --verify |orvel-cli download --verify c.bin d.lst voice"
  "orvel-cli download -- |orvel-cli download -- c.bin d.lst voice"
  "orvel-cli upload --dir |orvel-cli upload --dir voice"
  "orvel-cli upload --name <ALL>|orvel-cli upload --name"
  "orvel-cli test |orvel-cli test"
  "orvel-cli convert --rate <ALL>|orvel-cli convert --rate 11025 16000 6000 8000"
  "orvel-cli convert --list |orvel-cli convert --list d.lst voice"
  "orvel-cli plan |orvel-cli plan c.bin d.lst voice"
  "orvel-cli station |orvel-cli station c.bin d.lst voice"
  "orvel-cli station --|orvel-cli station --baud --count --dir --help --json --log --model --no-verify --port --ports --quiet"
  "orvel-cli station --port a<TAB>|orvel-cli station --port all"
  "orvel-cli station --count <ALL>|orvel-cli station --count"
  "orvel-cli station --log |orvel-cli station --log line.csv voice"
)

failed=0
for mode in alone with-bash-completion; do
  inputs=() expected=()
  for c in "${cases[@]}"; do
    inputs+=("${c%%|*}")
    expected+=("${c#*|}")
  done
  printf '%s\n' "${inputs[@]}" | "$helper" "$completion" "$mode" >"$work/got"
  mapfile -t got <"$work/got"
  for i in "${!inputs[@]}"; do
    if [ "${got[$i]-<nothing>}" != "${expected[$i]}" ]; then
      echo "FAIL ($mode): typed '${inputs[$i]}'"
      echo "  expected: ${expected[$i]}"
      echo "  got:      ${got[$i]-<nothing>}"
      failed=1
    fi
  done
done
[ $failed = 0 ] && echo "completion ok"
exit $failed
