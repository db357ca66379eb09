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
