#!/usr/bin/env bash
# Keeps what tells of orvel-cli's options in step with the program: for every
# command its --help lists, the built manual page explains exactly the
# options that --help shows and the built completion offers exactly those;
# docs/cli.md names every command and every option. orvel-sim(1) explains
# every option orvel-sim --help shows.
#   cli_docs_check.sh ORVEL_CLI ORVEL_SIM MAN_SOURCE_DIR BUILT_CLI_PAGE COMPLETION_FILE CLI_MD
set -euo pipefail
cli=$1 sim=$2 man=$3 page=$4 completion=$(realpath "$5") guide=$6
helper=$(realpath "$(dirname "$0")/support/complete_in_bash.sh")
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# Long options a help text shows ("--dir DIR", "--baud=B", "--port all").
options_of() { grep -o -- '--[a-z][a-z0-9-]*' | sort -u; }
# The options a page's text explains: its definition entries, the lines that
# begin with an option in bold ("*--dir* _DIR_", "*--help*, *-h*").
explained() { grep -oE -- '^\*--[a-z][a-z0-9-]*\*' | tr -d '*' | sort -u; }
# The options of a command's help: its options list, not its prose.
help_options() { "$cli" "$1" --help | sed -n '/^options:/,$p' | grep -oE -- '^  --[a-z][a-z0-9-]*' | tr -d ' ' | sort -u; }

commands=$("$cli" --help | sed -n '/^commands:/,/^$/{s/^  \([a-z][a-z-]*\) .*/\1/p}')
[ -n "$commands" ] || fail "orvel-cli --help lists no commands"

# The text of subsection "## NAME" of the page, and of section "# NAME".
section() { awk -v h="## $1" '$0 == h {on = 1; next} /^#/ {on = 0} on' "$page"; }
chapter() { awk -v h="# $1" '$0 == h {on = 1; next} /^# / {on = 0} on' "$page"; }
every=$(chapter "OPTIONS OF EVERY COMMAND" | explained)

# What completion offers after "orvel-cli " and after "orvel-cli CMD --".
lines=("orvel-cli ")
for c in $commands; do lines+=("orvel-cli $c --"); done
offered=$(printf '%s\n' "${lines[@]}" | "$helper" "$completion")
mapfile -t offered_lines <<<"$offered"

i=0
for c in $commands; do
  i=$((i + 1))
  [[ " ${offered_lines[0]} " == *" $c "* ]] || fail "completion does not offer command $c"
  grep -qE "(^|[^a-z-])$c([^a-z-]|$)" "$guide" || fail "docs/cli.md does not name command $c"
  text=$(section "$c")
  [ -n "$text" ] || fail "orvel-cli(1) has no section '## $c'"
  shown=$(help_options "$c")
  [ -n "$shown" ] || fail "orvel-cli $c --help lists no options"
  in_page=$( (explained <<<"$text"; echo "$every") | sed '/^$/d' | sort -u)
  in_completion=$(tr ' ' '\n' <<<"${offered_lines[$i]}" | grep -- '^--' | sort -u || true)
  [ "$shown" = "$in_page" ] ||
    fail "orvel-cli(1), section $c, explains $(echo $in_page), --help shows $(echo $shown)"
  [ "$shown" = "$in_completion" ] ||
    fail "completion of '$c' offers $(echo $in_completion), --help shows $(echo $shown)"
  for o in $shown; do
    grep -qF -- "$o" "$guide" || fail "docs/cli.md does not name $o of $c"
  done
done
for o in $("$cli" --help | options_of); do
  grep -qE -- "^\*$o\*" "$page" || fail "orvel-cli(1) does not explain $o"
done
[[ " ${offered_lines[0]} " == *" --version "* ]] || fail "completion does not offer --version"

for o in $("$sim" --help | options_of); do
  grep -qE -- "^\*$o\*" "$man/orvel-sim.1.scd" || fail "orvel-sim(1) does not explain $o"
done

[ $failed = 0 ] && echo "manual pages, completion and docs/cli.md in step with --help"
exit $failed
