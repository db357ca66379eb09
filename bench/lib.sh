# Helpers shared by the whole-run benchmark scripts (sourced, not run).

# find_cli PROGRAM GIVEN: the wavwiden-cli to time, GIVEN (from -c) or the one
# built in this tree; exits with a message naming PROGRAM when there is none.
find_cli() {
  local program=$1 cli=$2 here candidate
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  if [ -z "$cli" ]; then
    for candidate in "$here"/build/cli/wavwiden-cli "$here"/build-cli/cli/wavwiden-cli; do
      if [ -x "$candidate" ]; then cli=$candidate; break; fi
    done
  fi
  if [ -z "$cli" ] || [ ! -x "$cli" ]; then
    echo "$program: no wavwiden-cli built; pass one with -c" >&2
    exit 2
  fi
  echo "$cli"
}

# need_tools PROGRAM TOOL...: exits with a message when a peer tool is missing.
need_tools() {
  local program=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$program: $tool is missing (scripts/setup installs it)" >&2; exit 2; }
  done
}

now() { echo "${EPOCHREALTIME/,/.}"; }
calc() { awk "BEGIN { print $* }"; }

# median NAME COLUMN: the median of COLUMN over the lines of times.txt that
# start with NAME.
median() {
  awk -v n="$1" -v c="$2" '$1 == n { print $c }' times.txt | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# make_tone_input FILE RATE FRAMES HIGH_HZ: unless FILE already holds FRAMES
# frames, FRAMES frames of 24-bit stereo at RATE Hz: a 1 kHz tone, one at
# HIGH_HZ and noise over the whole band, at a level that nothing clips after
# a filter. Copied in large writes: sox writes in small pieces, and how a file
# came into memory changes what reading it costs for every tool.
make_tone_input() {
  local file=$1 rate=$2 frames=$3 high=$4
  if [ -f "$file" ] && [ "$(soxi -s "$file" 2>/dev/null || echo 0)" = "$frames" ]; then return; fi
  echo "making $file: $frames frames of 24-bit stereo at $rate Hz"
  sox -V1 -r "$rate" -c 2 -n -b 24 gen.wav synth "${frames}s" sine 1000 sine "$high" \
    synth "${frames}s" whitenoise mix vol 0.4
  dd if=gen.wav of="$file" bs=1M status=none
  rm -f gen.wav
}

# time_run NAME OUTPUT COMMAND...: times one command alone (after a short
# pause, its output removed before and after) and appends
# "NAME ROUND wall-seconds cpu-seconds output-bytes" to times.txt, ROUND
# being $round (0 where the caller counts none); what the command prints on
# stderr goes to errors-NAME.txt.
time_run() {
  local name=$1 out=$2
  shift 2
  rm -f "$out"
  sleep 0.3
  local t0 t1 cpu
  t0=$(now)
  local TIMEFORMAT="%3U %3S"
  { time "$@" >/dev/null 2>>"errors-$name.txt"; } 2>cpu.txt
  t1=$(now)
  cpu=$(awk '{ print $1 + $2 }' cpu.txt)
  echo "$name ${round:-0} $(calc "$t1 - $t0") $cpu $(stat -c %s "$out")" >>times.txt
  rm -f "$out"
}
