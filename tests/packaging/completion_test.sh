#!/usr/bin/env bash
# wavwiden-cli's bash completion, driven as bash drives it when Tab is pressed:
# every option --help lists is offered, the values of --output, --out-dir and
# --half=, --rate and --channels, and inputs are .wav/.WAV files and folders only.
#   completion_test.sh COMPLETION_FILE WAVWIDEN_CLI
set -uo pipefail
completion=$(realpath "$1")
cli=$(realpath "$2")

framework=/usr/share/bash-completion/bash_completion
if [ ! -r "$framework" ]; then
  echo "SKIP: bash-completion is not installed"
  exit 77
fi
# shellcheck disable=SC1090
. "$framework"
# shellcheck disable=SC1090
. "$completion"
# Outside a real completion compopt has nothing to set.
compopt() { :; }

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Completes the end of a command line as bash splits it for a completion
# function: at blanks, and "=" is a word of its own ("--half=d" makes the three
# words "--half" "=" "d"). Prints the candidates, one a line, sorted.
complete_line() {
  local line=$1 word
  local -a words=()
  read -ra words <<<"$line"
  [[ $line == *' ' ]] && words+=('')
  COMP_WORDS=()
  for word in "${words[@]}"; do
    if [[ $word == --*=* ]]; then
      COMP_WORDS+=("${word%%=*}" = "${word#*=}")
    else
      COMP_WORDS+=("$word")
    fi
  done
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _wavwiden_cli wavwiden-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  if [ ${#COMPREPLY[@]} -gt 0 ]; then printf '%s\n' "${COMPREPLY[@]}" | sort; fi
}

# expect "WANTED CANDIDATES (one a line)" "COMMAND LINE"
expect() {
  local got
  got=$(complete_line "$2")
  if [ "$got" != "$1" ]; then
    fail "completing [$2]: got [$(echo $got)], wanted [$(echo $1)]"
  fi
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
mkdir takes 'with space'
touch a.wav B.WAV notes.txt -- -v.wav takes/t1.wav 'with space/s.wav'

# Every option of --help, short and long, is offered after "-".
mapfile -t listed < <("$cli" --help | grep -oE '^ +(-[a-z], )?--[a-z0-9-]+' | tr -d ' ' | tr ',' '\n' | sed '/^$/d')
[ ${#listed[@]} -ge 8 ] || fail "found only ${#listed[@]} options in --help: ${listed[*]}"
offered=$(complete_line 'wavwiden-cli -')
for option in "${listed[@]}"; do
  grep -qxF -- "$option" <<<"$offered" || fail "option $option of --help is not completed"
done
expect "--s32" 'wavwiden-cli --s3'
expect $'--half\n--half=\n--help' 'wavwiden-cli --h'

# Inputs: WAV files by either spelling of the extension, and folders.
expect $'-v.wav\nB.WAV\na.wav\ntakes\nwith space' 'wavwiden-cli '
expect $'takes/t1.wav' 'wavwiden-cli --s32 takes/'
expect $'-v.wav\nB.WAV\na.wav\ntakes\nwith space' 'wavwiden-cli -v a.wav '
# After "--" a word that starts with "-" is an input, not an option.
expect $'-v.wav' 'wavwiden-cli -- -'

# Option values, separate or after "=".
expect $'-v.wav\nB.WAV\na.wav\nnotes.txt\ntakes\nwith space' 'wavwiden-cli -o '
expect $'notes.txt' 'wavwiden-cli --output no'
expect $'notes.txt' 'wavwiden-cli --output=no'
expect $'takes\nwith space' 'wavwiden-cli --out-dir '
expect $'takes\nwith space' 'wavwiden-cli --out-dir='
expect $'drop\nfilter' 'wavwiden-cli --half='
expect $'filter' 'wavwiden-cli a.wav --half=f'
# --half alone takes no value: what follows is an input.
expect $'-v.wav\nB.WAV\na.wav\ntakes\nwith space' 'wavwiden-cli --half '
expect '' 'wavwiden-cli -j '
expect '' 'wavwiden-cli --jobs='
# The rates and channel counts devices take most, by either spelling; a map is typed.
expect $'44100\n48000' 'wavwiden-cli --rate 4'
expect $'176400\n192000' 'wavwiden-cli --rate=1'
expect $'1\n2\n4\n6\n8' 'wavwiden-cli a.wav --channels '
expect '' 'wavwiden-cli --map '
expect '' 'wavwiden-cli --map=1,'
# The new options complete as the others do.
expect $'--channels' 'wavwiden-cli --ch'
# --for offers the devices --list-devices names: a stand-in program here, as
# this machine may have no sound card (the real listing is tested with fake
# ALSA devices in tests/device).
wavwiden-cli() {
  [ "$1" = --list-devices ] || return 2
  printf '%s\n' 'hw:0,0: S32_LE, 48000 Hz, 2 channels (PCH, ALC897 Analog)' \
    'plughw:0,0: S24_LE/S32_LE, 4000-4294967295 Hz, 1-10000 channels (PCH, ALC897 Analog)' \
    'fakeD: busy, another program is playing on it'
}
expect $'fakeD\nhw:0,0\nplughw:0,0' 'wavwiden-cli --for '
expect $'plughw:0,0' 'wavwiden-cli a.wav --for=p'
expect $'--for\n--force' 'wavwiden-cli --fo'
expect $'--list-devices' 'wavwiden-cli --li'
# Lists of names take any file; --parents takes no value.
expect $'--files-from\n--files0-from' 'wavwiden-cli --fi'
expect $'notes.txt' 'wavwiden-cli --files0-from no'
expect $'notes.txt' 'wavwiden-cli --files-from=no'
expect $'--parents' 'wavwiden-cli --pa'
expect $'-v.wav\nB.WAV\na.wav\ntakes\nwith space' 'wavwiden-cli --parents '

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "completion: all cases pass"
