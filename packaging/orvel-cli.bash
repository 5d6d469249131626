# bash completion for orvel-cli                             -*- shell-script -*-
#
# Commands, each command's options, the values of --baud, --model, --quality
# and --port (the serial devices present, their /dev/serial/by-id and by-path
# names, and COM1...COM16), directories for
# --dir and files by extension for the commands that take files. Works with
# and without the bash-completion package.

# Where the serial devices are looked for; a variable so that a test can
# point it at a folder of its own.
_orvel_cli_dev_root=/dev

_orvel_cli_commands="import convert export list test download upload plan help"

# The options each command takes, besides --help, --quiet and --json.
_orvel_cli_options() {
  case $1 in
    import) echo "--dir --quality --search-width" ;;
    convert) echo "--dir --rate --fit --model --loudness --peak --trim --list --quality --search-width" ;;
    export) echo "--dir" ;;
    list) echo "--dir" ;;
    test) echo "--port --ports" ;;
    download) echo "--port --ports --baud --model --no-verify --dir" ;;
    upload) echo "--port --baud --name --dir" ;;
    plan) echo "--model --dir" ;;
  esac
}

# The file extensions a command takes as arguments (none: no file arguments).
_orvel_cli_extensions() {
  case $1 in
    import) echo "wav" ;;
    convert) echo "wav mp3 m4a aac flac ogg oga opus wma aif aiff caf mka webm mp4" ;;
    export) echo "bin" ;;
    list) echo "lst" ;;
    download) echo "lst bin" ;;
    plan) echo "lst bin" ;;
  esac
}

# The serial devices present and the window's port names.
_orvel_cli_ports() {
  local d=$_orvel_cli_dev_root f n
  for f in "$d"/ttyUSB* "$d"/ttyACM* "$d"/serial/by-id/* "$d"/serial/by-path/*; do
    [[ -e $f || -L $f ]] && printf '%s\n' "$f"
  done
  for ((n = 1; n <= 16; n++)); do printf 'COM%d\n' "$n"; done
}

# Offers WORDS (one a line) that begin with the word being completed, quoted
# for the shell (model names hold parentheses).
_orvel_cli_offer() {
  local word plain=${cur//\\/}
  while IFS= read -r word; do
    [[ -n $word && $word == "$plain"* ]] && COMPREPLY+=("$(printf '%q' "$word")")
  done
}

# Files with one of the extensions given (either case), and directories to
# walk into.
_orvel_cli_files() {
  local alts
  alts=$(IFS='|'; echo "$*")
  compopt -o filenames 2>/dev/null
  if declare -F _filedir >/dev/null; then
    _filedir "@($alts)"
  else
    local f
    while IFS= read -r f; do COMPREPLY+=("$f"); done < <(
      shopt -s extglob
      compgen -d -- "$cur"
      compgen -f -X "!*.@($alts|${alts^^})" -- "$cur")
  fi
}

_orvel_cli() {
  COMPREPLY=()
  local cur=${COMP_WORDS[COMP_CWORD]} prev="" i cword=$COMP_CWORD colon=""
  # With ":" among the word breaks (bash's default), a device name such as
  # /dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0 arrives as several
  # words: they are joined again, and only what follows the last ":" typed is
  # offered, since that is all readline replaces.
  if [[ $COMP_WORDBREAKS == *:* ]]; then
    while ((cword > 1)) && [[ $cur == :* || ${COMP_WORDS[cword - 1]} == : ]]; do
      cur=${COMP_WORDS[cword - 1]}$cur
      ((cword--))
    done
    [[ $cur == *:* ]] && colon=${cur%"${cur##*:}"}
  fi
  ((cword > 0)) && prev=${COMP_WORDS[cword - 1]}
  _orvel_cli_complete
  if [[ -n $colon ]]; then
    for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]=${COMPREPLY[i]#"$colon"}; done
  fi
  return 0
}

# The completions of cur, word cword of the line, after prev.
_orvel_cli_complete() {
  local i
  # With "=" among the word breaks, "--baud=46" arrives as --baud, =, 46.
  if [[ $cur == "=" ]]; then
    cur=""
  elif [[ $prev == "=" ]] && ((cword > 1)); then
    prev=${COMP_WORDS[cword - 2]}
  elif [[ $cur == --*=* ]]; then
    # Without it the option stays in front of the value being completed.
    local opt=${cur%%=*}
    cur=${cur#*=}
    _orvel_cli_values "$opt" "${COMP_WORDS[1]}" || return 0
    for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]="$opt=${COMPREPLY[i]}"; done
    return 0
  fi

  if ((cword == 1)); then
    _orvel_cli_offer < <(tr ' ' '\n' <<<"$_orvel_cli_commands --help --version")
    return 0
  fi
  local command=${COMP_WORDS[1]}
  if [[ $command == help || $command == --help || $command == -h ]]; then
    ((cword == 2)) && _orvel_cli_offer < <(tr ' ' '\n' <<<"${_orvel_cli_commands% help}")
    return 0
  fi
  [[ " $_orvel_cli_commands " == *" $command "* ]] || return 0

  _orvel_cli_values "$prev" "$command" && return 0

  # After "--" every word is a file.
  for ((i = 2; i < cword; i++)); do
    [[ ${COMP_WORDS[i]} == -- ]] && { _orvel_cli_arguments "$command"; return 0; }
  done
  if [[ $cur == -* ]]; then
    _orvel_cli_offer < <(tr ' ' '\n' <<<"$(_orvel_cli_options "$command") --help --quiet --json")
    return 0
  fi
  _orvel_cli_arguments "$command"
}

# Completes the value of option $1 of command $2 when it takes one; fails
# for any other word, so that the caller goes on.
_orvel_cli_values() {
  case $1 in
    --baud) _orvel_cli_offer < <(printf '%s\n' 57600 115200 230400 460800) ;;
    --model)
      _orvel_cli_offer < <(printf '%s\n' 4 8 16 32 64 \
        'ORVEL(04)-04Mb' 'ORVEL(08)-08Mb' 'ORVEL(16)-16Mb' 'ORVEL(32)-32Mb' 'ORVEL(64)-64Mb')
      ;;
    --port)
      # Only the commands that take several ports take "all".
      _orvel_cli_offer < <(_orvel_cli_ports; [[ $2 == upload ]] || echo all)
      ;;
    --ports)
      # A comma-separated list: complete its last member, keep the others.
      local head=""
      [[ $cur == *,* ]] && head=${cur%,*},
      cur=${cur##*,}
      _orvel_cli_offer < <(_orvel_cli_ports)
      local i
      for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]=$head${COMPREPLY[i]}; done
      compopt -o nospace 2>/dev/null
      ;;
    --dir)
      compopt -o filenames 2>/dev/null
      if declare -F _filedir >/dev/null; then
        _filedir -d
      else
        local f
        while IFS= read -r f; do COMPREPLY+=("$f"); done < <(compgen -d -- "$cur")
      fi
      ;;
    --quality) _orvel_cli_offer < <(printf '%s\n' standard best) ;;
    --rate) _orvel_cli_offer < <(printf '%s\n' 16000 11025 8000 6000) ;;
    --list) _orvel_cli_files lst ;;
    --name | --loudness | --peak | --trim | --search-width) ;;  # a name, a level, a width: nothing to offer
    *) return 1 ;;
  esac
  return 0
}

_orvel_cli_arguments() {
  local exts
  exts=$(_orvel_cli_extensions "$1")
  [[ -n $exts ]] && _orvel_cli_files $exts
}

complete -F _orvel_cli orvel-cli
