#!/usr/bin/env bash
# A full 4 Mbit checked download through the kernel's FTDI driver (ftdi_sio
# in a QEMU guest, tests/vm), the module stand-in pacing its line at 460800
# baud on this host: against the line time both ways plus the model's erase
# wait (2 × 11.644 + 10 = 33.289 s), with where the time went as the
# stand-in saw it. Runs the whole download RUNS times, each in a guest
# booted for it.
#
#   bench/vm_download_bench.sh [BUILD_DIR] [RUNS]   (default: build, 3)
#
# Needs qemu-system-x86 (scripts/deps --test) and a plain build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/needs.sh"
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-3}
needs_built "$build/tests/vm_test"
needs_tools qemu-system-x86_64
"$build/tests/vm_test" --gtest_also_run_disabled_tests --gtest_repeat="$runs" \
  --gtest_filter='KernelDrivers.DISABLED_FullModuleCheckedDownloadAgainstTheLine' |
  grep -v '^\[\|^Running main\|^Note:\|^$'
