#!/usr/bin/env bash
# The window converting 1 GB: bench_window_ticks of this tree beside the same
# program built against another window (the one that converted inside the
# click, before the worker thread), round after round, each round started by
# the other one. Prints every round and the medians: the whole run's time and
# the longest gap between two ticks of a 10 ms timer on the window's thread,
# and the process's CPU time during the run.
#
#   bench/window_run.sh [-n ROUNDS] [-w WORKDIR] NEW_BENCH OLD_BENCH
#
# OLD_BENCH: bench/window_ticks.cpp built in a tree of the older commit, e.g.
#   git archive 00c6a4f | tar -x -C /tmp/old && cp bench/window_ticks.cpp /tmp/old/bench/
#   (and its two lines of bench/CMakeLists.txt), then build bench_window_ticks there.
# The figures are in bench/README.md.
set -euo pipefail

rounds=7
workdir=${TMPDIR:-/tmp}/wavwiden-window-run
while getopts "n:w:" opt; do
  case $opt in
    n) rounds=$OPTARG ;;
    w) workdir=$OPTARG ;;
    *) sed -n '2,15p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -ne 2 ]; then sed -n '2,15p' "$0" >&2; exit 2; fi
new=$(realpath "$1")
old=$(realpath "$2")

mkdir -p "$workdir"
cd "$workdir"
# Made by the first run when missing; then read once, so that every round
# finds it in the page cache alike.
if [ ! -f in.wav ]; then "$new" in.wav out.wav 0 >/dev/null; fi
cat in.wav >/dev/null

: >times.txt
for ((r = 0; r < rounds; r++)); do
  if ((r % 2 == 0)); then order=(new old); else order=(old new); fi
  for which in "${order[@]}"; do
    bin=$new
    [ "$which" = old ] && bin=$old
    line=$("$bin" in.wav out.wav 1 2>/dev/null | tail -1)
    echo "$which $line" | tee -a times.txt
  done
done

median() { # NAME COLUMN
  awk -v n="$1" -v c="$2" '$1 == n { print $c }' times.txt | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
least() { # NAME COLUMN
  awk -v n="$1" -v c="$2" '$1 == n { print $c }' times.txt | sort -g | head -1
}
echo
printf '%-5s %14s %12s %18s %14s\n' "" "median run ms" "min run ms" "median gap ms" "median cpu ms"
for n in new old; do
  printf '%-5s %14.1f %12.1f %18.1f %14.1f\n' "$n" "$(median "$n" 3)" "$(least "$n" 3)" "$(median "$n" 4)" \
    "$(median "$n" 6)"
done
awk -v a="$(median new 3)" -v b="$(median old 3)" -v c="$(least new 3)" -v d="$(least old 3)" \
  -v e="$(median new 6)" -v f="$(median old 6)" \
  'BEGIN { printf "new / old: median run %.3f, least run %.3f, median cpu %.3f\n", a / b, c / d, e / f }'
