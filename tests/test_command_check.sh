#!/usr/bin/env bash
# scripts/test and the sound server it starts for the preview's tests: the
# server it started is stopped when it ends, whether the runs pass, fail or
# are interrupted (Ctrl+C reaches its whole process group, as from a
# terminal); a server that was already running stays. The real scripts run
# in a copy of the tree whose other scripts are stand-ins, with stand-ins for
# pulseaudio, pactl and ctest (the "server" is a file), so nothing is built
# and the machine's own sound server is not touched.
#   test_command_check.sh SOURCE_DIR
set -euo pipefail
src=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tree=$work/tree fake=$work/bin state=$work/state
mkdir -p "$tree/scripts" "$fake" "$state" "$work/run"
cp "$src/scripts/test" "$src/scripts/sound-server" "$tree/scripts/"
stub() { printf '#!/usr/bin/env bash\n%s\n' "$2" >"$1" && chmod +x "$1"; }
stub "$tree/scripts/deps" 'exit 0'
stub "$tree/scripts/build" 'mkdir -p "$1"'
stub "$tree/scripts/windows" 'exit 0'
stub "$tree/scripts/fuzz" 'exit 0'
stub "$fake/pactl" "[ -e '$state/server' ]"
stub "$fake/pulseaudio" "case \" \$* \" in
  *' --kill '*) [ -e '$state/server' ] && rm '$state/server' ;;
  *' --daemonize=yes '*) : >'$state/server' ;;
  *) exit 1 ;;
esac"
# pass, fail, or wait to be interrupted
stub "$fake/ctest" "case \$(cat '$state/ctest') in
  fail) exit 8 ;;
  wait) : >'$state/waiting'; sleep 30 ;;
esac"
export PATH="$fake:$PATH" XDG_RUNTIME_DIR=$work/run
marker=$work/run/orvel-sound-server.$(id -u)

failed=0
fail() { echo "FAIL: $*"; failed=1; }
set -m  # each run in a process group of its own, which a terminal's Ctrl+C would reach

# Case | the server before the run (none; running; running and started by
# hand with scripts/sound-server) | the tests (pass, fail, or interrupted by
# INT or TERM) | exit status | the server afterwards
cases=(
  "passing run|none|pass|0|none"
  "failing run|none|fail|8|none"
  "interrupted by Ctrl+C|none|INT|130|none"
  "terminated|none|TERM|143|none"
  "server already running, passing run|running|pass|0|running"
  "server already running, failing run|running|fail|8|running"
  "server started by hand earlier, interrupted|by-hand|INT|130|running"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name before tests want_status want_after <<<"$c"
  rm -f "$state/server" "$state/waiting" "$marker"
  case $before in
    running) : >"$state/server" ;;
    by-hand) "$tree/scripts/sound-server" start >/dev/null ;;
  esac
  case $tests in INT | TERM) echo wait ;; *) echo "$tests" ;; esac >"$state/ctest"
  "$tree/scripts/test" >"$work/out" 2>&1 &
  run=$!
  if [ "$tests" = INT ] || [ "$tests" = TERM ]; then
    for _ in $(seq 100); do [ -e "$state/waiting" ] && break; sleep 0.1; done
    [ -e "$state/waiting" ] || fail "$name: the tests did not start"
    kill -"$tests" -- -"$run"
  fi
  status=0
  wait "$run" || status=$?
  after=none
  [ -e "$state/server" ] && after=running
  [ "$status" = "$want_status" ] || fail "$name: exit status $status, not $want_status: $(cat "$work/out")"
  [ "$after" = "$want_after" ] || fail "$name: the sound server is $after afterwards, not $want_after: $(cat "$work/out")"
done

[ $failed = 0 ] && echo "scripts/test stops the sound server it started, and only that one"
exit $failed
