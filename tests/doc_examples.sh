#!/usr/bin/env bash
# Runs the examples of README.md, docs/cli.md and docs/station.md as
# written: every ```sh block of a document, in order, in one shell, in a
# fresh folder whose build/ is the build under test (as in a clone after
# scripts/build).
#   tests/doc_examples.sh BUILD_DIR
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
status=0
for doc in README.md docs/cli.md docs/station.md; do
  work=$(mktemp -d)
  ln -s "$build" "$work/build"
  awk '/^```sh$/ {on = 1; next} /^```/ {on = 0; next} on' "$src/$doc" > "$work/examples.sh"
  if [ ! -s "$work/examples.sh" ]; then
    echo "$doc: no example found"
    status=1
  fi
  # Its own session, so that a stand-in an example left running is ended
  # with it.
  (cd "$work" && exec setsid timeout 600 bash -e examples.sh) > "$work/log" 2>&1 &
  pid=$!
  wait $pid
  result=$?
  kill -- -$pid 2>/dev/null
  # A set's SHA-256 that a document prints is the one its example makes.
  missing=$(grep -o 'SHA-256 [0-9a-f]\{64\}' "$src/$doc" | sort -u | while read -r digest; do
    grep -q "$digest" "$work/log" || echo "$digest"
  done)
  if [ $result -ne 0 ]; then
    echo "$doc: an example failed (exit status $result):"
    tail -n 40 "$work/log"
    status=1
  elif [ -n "$missing" ]; then
    echo "$doc: prints a set's $missing that its example did not make:"
    tail -n 40 "$work/log"
    status=1
  else
    echo "$doc: every example ran"
  fi
  rm -rf "$work"
done
exit $status
