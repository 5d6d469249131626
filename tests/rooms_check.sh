#!/usr/bin/env bash
# Keeps the rooms' rules that a path alone should tell: no file outside the
# window's room (and the tests, benches and fuzz targets beside the rooms)
# includes a Qt header, and a room includes only the rooms it stands on,
# never one above it or beside it. What the programs link (no Qt,
# PulseAudio or audio library in orvel-cli and orvel-sim) is checked where
# the converter's module is, in ConvertModule tests/convert_test.cpp.
#   rooms_check.sh SOURCE_DIR
set -euo pipefail
src=$(realpath "$1")
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# Each room and the rooms it links, as README's layout draws the arrows.
# A room may include these and, through them, whatever they stand on.
declare -A links=(
  [files]=""
  [sound]="files"
  [list]="sound files"
  [link]="list files"
  [preview]="sound files"
  [pulse]="preview"
  [convert]="link list sound files"
  [station]="link list sound files"
  [sim]="link files"
  [cli]="convert station link list sound files"
  [window]="convert link preview pulse list sound files"
)
# Beside the rooms: they may include any room, and Qt.
beside=" tests bench fuzz "

# The rooms under room $1, all the way down, as " a b c ".
below() {
  local out=" " queue=(${links[$1]}) r
  while ((${#queue[@]})); do
    r=${queue[0]}
    queue=("${queue[@]:1}")
    [[ $out == *" $r "* ]] && continue
    out+="$r "
    queue+=(${links[$r]})
  done
  echo "$out"
}

# grep over a room's code: "<file>:<line>:<text>" for each line matching $2.
grep_code() {
  grep -rnE --include='*.cpp' --include='*.h' --include='*.c' --include='*.cc' --include='*.hpp' "$2" "$1" || true
}
has_code() { [ -n "$(find "$1" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name '*.cc' -o -name '*.hpp' \) -print -quit)" ]; }

qt='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](Qt[A-Za-z]*/)?Q[A-Za-z]'
room_include='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)/'
for dir in "$src"/*/; do
  dir=${dir%/}
  folder=${dir##*/}
  # Build trees made inside the source tree.
  [[ $folder == build* || -e $dir/CMakeCache.txt ]] && continue
  [[ $beside == *" $folder "* ]] && continue
  has_code "$dir" || continue
  if [[ ! -v links[$folder] ]]; then
    fail "$folder/ holds code but has no place among the rooms here"
    continue
  fi
  if [ "$folder" != window ]; then
    while IFS= read -r hit; do
      fail "${hit#"$src"/} includes Qt"
    done < <(grep_code "$dir" "$qt")
  fi
  allowed=$(below "$folder")
  while IFS= read -r hit; do
    text=${hit#*:*:}
    [[ $text =~ $room_include ]] || continue
    room=${BASH_REMATCH[1]}
    [ "$room" = "$folder" ] && continue
    [[ $allowed == *" $room "* ]] || fail "${hit#"$src"/}: $folder/ does not stand on $room/"
  done < <(grep_code "$dir" "$room_include")
done
exit $failed
