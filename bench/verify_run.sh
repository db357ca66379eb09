#!/usr/bin/env bash
# What --verify costs: wavwiden-cli --s32 on a 24-bit stereo file in the page
# cache, plain and with --verify (the output read back, hashed and narrowed
# frame by frame against the input read again), in turn, round after round;
# the medians and the ratio of each pair's times are printed at the end.
#
#   bench/verify_run.sh [-n ROUNDS] [-s SIZE_MB] [-w WORKDIR] [-c WAVWIDEN_CLI]
#
# The target: --verify within 2x the plain run. Figures in bench/README.md.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

rounds=7
size_mb=300
workdir=${TMPDIR:-/tmp}/wavwiden-verify-run
cli=""
while getopts "n:s:w:c:" opt; do
  case $opt in
    n) rounds=$OPTARG ;;
    s) size_mb=$OPTARG ;;
    w) workdir=$OPTARG ;;
    c) cli=$OPTARG ;;
    *) sed -n '2,9p' "$0" >&2; exit 2 ;;
  esac
done
cli=$(find_cli verify_run "$cli")
need_tools verify_run sox

mkdir -p "$workdir"
cd "$workdir"
frames=$((size_mb * 1000 * 1000 / 6))
if [ ! -f in.wav ] || [ "$(stat -c %s in.wav)" -lt $((frames * 6)) ]; then
  sox -V1 -r 48000 -c 2 -n -b 24 in.wav synth "${frames}s" whitenoise vol 0.5
fi
cat in.wav >/dev/null  # into the page cache

: >times.txt
for ((i = 1; i <= rounds; i++)); do
  for what in plain verify; do
    flags=(--s32 -q -f -o out.wav)
    [ "$what" = verify ] && flags+=(--verify)
    t0=$(now)
    "$cli" "${flags[@]}" in.wav
    t1=$(now)
    echo "$what $(calc "$t1 - $t0")" >>times.txt
  done
done
plain=$(median plain 2)
verify=$(median verify 2)
paste -d' ' <(awk '$1 == "plain" { print $2 }' times.txt) <(awk '$1 == "verify" { print $2 }' times.txt) |
  awk '{ print $2 / $1 }' | sort -g >ratios.txt
ratio=$(awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }' ratios.txt)
echo "verify_run: ${size_mb} MB, ${rounds} rounds; median plain ${plain} s, --verify ${verify} s;" \
  "median ratio of pairs ${ratio} (target <= 2)"
rm -f out.wav
