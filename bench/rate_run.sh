#!/usr/bin/env bash
# Whole-run benchmark of --rate, --map and --channels. Two groups, timed in
# the same rounds:
#   rate: wavwiden-cli --rate 48000 on a ~300 MB 44.1 kHz 24-bit stereo file,
#         beside `sox in.wav -b 24 out.wav rate -v 48k` and ffmpeg's resampling
#         through libsoxr at precision 28 (the library our resampler uses);
#   map:  wavwiden-cli --s32 --map 2,1 (channels swapped) and --s32 --map 1,1
#         (one copied) beside the plain --s32 run of the same file.
# Within a round the tools run in turn, each round started by another tool, so
# that whatever else the machine does falls on all of them alike. Ratios are
# paired: each round's ratio of two tools, then the median of those.
#
#   bench/rate_run.sh [-n ROUNDS] [-s SIZE_MB] [-w WORKDIR] [-c WAVWIDEN_CLI] [-k]
#
# The work directory is a tmpfs by default (/dev/shm), so that input and
# outputs live in memory and the figures are the tools' work, not the disk's.
# "wall s" is the command alone, "CPU s" its user plus system time; the load
# average before and after the rounds is printed beside the figures. -k keeps
# the input for the next run. The figures are in bench/README.md.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

rounds=5
size_mb=300
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  workdir=/dev/shm/wavwiden-rate
else
  workdir=${TMPDIR:-/tmp}/wavwiden-rate
fi
cli=""
keep=0
while getopts "n:s:w:c:k" opt; do
  case $opt in
    n) rounds=$OPTARG ;;
    s) size_mb=$OPTARG ;;
    w) workdir=$OPTARG ;;
    c) cli=$OPTARG ;;
    k) keep=1 ;;
    *) sed -n '2,19p' "$0" >&2; exit 2 ;;
  esac
done
cli=$(find_cli rate_run "$cli")
need_tools rate_run sox soxi ffmpeg dd

mkdir -p "$workdir"
cd "$workdir"
echo "work directory: $workdir ($(stat -f -c %T .))"
in=in.wav
rate=44100
frames=$((size_mb * 1000 * 1000 / 6))
make_tone_input "$in" $rate $frames 20000
in_bytes=$(stat -c %s "$in")

names=(rate sox ffmpeg s32 map-swap map-copy)
: >times.txt
for n in "${names[@]}"; do : >"errors-$n.txt"; done
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for ((round = 0; round < rounds; round++)); do
  for ((i = 0; i < ${#names[@]}; i++)); do
    case ${names[$(((i + round) % ${#names[@]}))]} in
      rate) time_run rate out.wav "$cli" -q -f --rate 48000 -o out.wav "$in" ;;
      sox) time_run sox out_sox.wav sox -V1 "$in" -b 24 out_sox.wav rate -v 48k ;;
      ffmpeg) time_run ffmpeg out_ff.wav ffmpeg -hide_banner -y -loglevel error -i "$in" \
        -af aresample=48000:resampler=soxr:precision=28 -c:a pcm_s24le out_ff.wav ;;
      s32) time_run s32 out.wav "$cli" -q -f --s32 -o out.wav "$in" ;;
      map-swap) time_run map-swap out.wav "$cli" -q -f --s32 --map 2,1 -o out.wav "$in" ;;
      map-copy) time_run map-copy out.wav "$cli" -q -f --s32 --map 1,1 -o out.wav "$in" ;;
    esac
  done
  echo "round $((round + 1)) of $rounds done (load $(cut -d' ' -f1 /proc/loadavg))"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

col() { awk -v n="$1" -v c="$2" '$1 == n { print $c }' times.txt; }
range() { col "$1" "$2" | sort -g | sed -n '1p;$p' | paste -sd' '; }
med() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# paired A B COLUMN: the median over the rounds of A's figure over B's.
paired() {
  paste <(col "$1" "$3") <(col "$2" "$3") | awk '{ print $1 / $2 }' | med
}

echo
echo "input: $in_bytes bytes of S24_3LE stereo at 44100 Hz; $rounds rounds in $workdir"
echo "load average (1, 5, 15 min): $load_before before, $load_after after; $(nproc) CPUs"
printf '%-10s %10s %16s %10s %16s %12s\n' tool "wall s" "wall range" "CPU s" "CPU range" "output B"
for n in "${names[@]}"; do
  read -r wlo whi <<<"$(range "$n" 3)"
  read -r clo chi <<<"$(range "$n" 4)"
  printf '%-10s %10.3f %7.3f..%-7.3f %10.3f %7.3f..%-7.3f %12d\n' "$n" "$(col "$n" 3 | med)" "$wlo" "$whi" \
    "$(col "$n" 4 | med)" "$clo" "$chi" "$(col "$n" 5 | med)"
done
echo
echo "paired medians of the rounds' ratios"
printf 'sox / rate:        wall %5.2f   CPU %5.2f   target > 1\n' "$(paired sox rate 3)" "$(paired sox rate 4)"
printf 'ffmpeg / rate:     wall %5.2f   CPU %5.2f   target > 1\n' "$(paired ffmpeg rate 3)" "$(paired ffmpeg rate 4)"
printf 'map-swap / s32:    wall %5.2f   CPU %5.2f   target < 1.3\n' "$(paired map-swap s32 3)" "$(paired map-swap s32 4)"
printf 'map-copy / s32:    wall %5.2f   CPU %5.2f   target < 1.3\n' "$(paired map-copy s32 3)" "$(paired map-copy s32 4)"
for n in "${names[@]}"; do
  if [ -s "errors-$n.txt" ]; then
    echo
    echo "messages from $n:"
    sort "errors-$n.txt" | uniq -c
  fi
done

rm -f cpu.txt times.txt errors-*.txt out.wav out_sox.wav out_ff.wav
if [ "$keep" -eq 0 ]; then
  rm -f "$in"
  cd /
  rmdir "$workdir" 2>/dev/null || true
fi
