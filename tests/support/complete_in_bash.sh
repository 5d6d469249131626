#!/usr/bin/env bash
# Types command lines into a real interactive bash on a pseudo-terminal, with
# the completion file given sourced, and prints each line as readline left it.
#   complete_in_bash.sh COMPLETION_FILE [with-bash-completion]  < lines
# In a line, <TAB> presses Tab and <ALL> inserts every completion of the word
# (readline's insert-completions, M-*). A line that ends in neither gets <ALL>.
# The lines run in the current directory, so file names complete from it;
# shell lines in the environment variable COMPLETION_SETUP run after the
# completion file is sourced.
set -euo pipefail
completion=$1
library=/usr/share/bash-completion/bash_completion
rc=$(mktemp)
trap 'rm -f "$rc"' EXIT
{
  echo "PS1='\$ '"
  echo "set +o history +H"
  echo "bind 'set enable-bracketed-paste off'"
  echo "bind 'set bell-style none'"
  if [ "${2:-}" = with-bash-completion ]; then
    [ -r "$library" ] || { echo "echo 'no $library' >&2; exit 3"; }
    echo "source $library"
  fi
  echo "source '$completion'"
  printf '%s\n' "${COMPLETION_SETUP:-}"
  echo "complete -p orvel-cli >/dev/null || { echo 'orvel-cli has no completion' >&2; exit 4; }"
} >"$rc"

keys=""
while IFS= read -r line; do
  [[ $line == *"<TAB>" || $line == *"<ALL>" ]] || line+="<ALL>"
  line=${line//<TAB>/$'\t'}
  line=${line//<ALL>/$'\e*'}
  # Ctrl-A goes back to the start of the line, where the echo makes the
  # shell print what completion left in it, marked so that the echo of the
  # typed line does not match.
  keys+="$line"$'\001'"echo @@''@@ "$'\n'
done
keys+="exit"$'\n'

# script(1) gives bash its terminal; readline reads the keys in order and
# completes synchronously at each Tab, so typing ahead is safe.
printf '%s' "$keys" | LC_ALL=C.UTF-8 TERM=dumb timeout 60 script -q -e -c "bash --noprofile --rcfile $rc -i" /dev/null |
  tr -d '\r' | sed -n 's/^@@@@ //p'

