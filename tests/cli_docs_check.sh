#!/usr/bin/env bash
# Keeps the manual pages and the bash completion in step with the programs:
# every command orvel-cli --help lists and every option a command's --help
# shows must have its place in orvel-cli(1) and be offered by the completion;
# every option orvel-sim --help shows must be in orvel-sim(1).
#   cli_docs_check.sh ORVEL_CLI ORVEL_SIM MAN_SOURCE_DIR COMPLETION_FILE
set -euo pipefail
cli=$1 sim=$2 man=$3 completion=$(realpath "$4")
helper=$(realpath "$(dirname "$0")/support/complete_in_bash.sh")
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# Long options a help text shows ("--dir DIR", "--baud=B", "--port all").
options_of() { grep -o -- '--[a-z][a-z0-9-]*' | sort -u; }
# Whether a page's text explains option $1: a definition entry, a line that
# begins with it in bold ("*--dir* _DIR_", "*--help*, *-h*").
explains() { grep -qE -- "^\*$1\*"; }

commands=$("$cli" --help | sed -n '/^commands:/,/^$/{s/^  \([a-z][a-z-]*\) .*/\1/p}')
[ -n "$commands" ] || fail "orvel-cli --help lists no commands"
program_options=$("$cli" --help | options_of)

page=$man/orvel-cli.1.scd
# The text of subsection "## NAME" of the page.
section() { awk -v h="## $1" '$0 == h {on = 1; next} /^#/ {on = 0} on' "$page"; }

# What completion offers after "orvel-cli " and after "orvel-cli CMD --".
lines=("orvel-cli ")
for c in $commands; do lines+=("orvel-cli $c --"); done
offered=$(printf '%s\n' "${lines[@]}" | "$helper" "$completion")
mapfile -t offered_lines <<<"$offered"

for c in $commands; do
  [[ " ${offered_lines[0]} " == *" $c "* ]] || fail "completion does not offer command $c"
  text=$(section "$c")
  [ -n "$text" ] || fail "orvel-cli(1) has no section '## $c'"
  i=0
  for l in "${lines[@]}"; do [ "$l" = "orvel-cli $c --" ] && break; i=$((i + 1)); done
  for o in $("$cli" "$c" --help | options_of); do
    explains "$o" <<<"$text" || fail "orvel-cli(1), section $c, does not explain $o"
    [[ " ${offered_lines[$i]} " == *" $o "* ]] || fail "completion of '$c' does not offer $o"
  done
  for o in $program_options; do
    [ "$o" = --version ] && continue  # the program's own, before any command
    [[ " ${offered_lines[$i]} " == *" $o "* ]] || fail "completion of '$c' does not offer $o"
  done
done
for o in $program_options; do
  explains "$o" <"$page" || fail "orvel-cli(1) does not explain $o"
done
[[ " ${offered_lines[0]} " == *" --version "* ]] || fail "completion does not offer --version"

for o in $("$sim" --help | options_of); do
  explains "$o" <"$man/orvel-sim.1.scd" || fail "orvel-sim(1) does not explain $o"
done

[ $failed = 0 ] && echo "manual pages and completion in step with --help"
exit $failed
