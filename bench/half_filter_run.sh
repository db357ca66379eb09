#!/usr/bin/env bash
# Whole-run benchmark of the filtered half rate: wavwiden-cli --half=filter on
# a ~300 MB 96 kHz 24-bit stereo file, beside sox's and ffmpeg's own
# resampling to 48 kHz (ffmpeg through libsoxr, the library our filter uses).
# The three run in turn, round after round and each round started by another
# tool, so that whatever else the machine does falls on all of them alike;
# the medians and their ratios are printed at the end.
#
#   bench/half_filter_run.sh [-n ROUNDS] [-s SIZE_MB] [-w WORKDIR] [-c WAVWIDEN_CLI] [-k]
#
# The work directory is a tmpfs by default (/dev/shm), so that input and
# outputs live in memory and the figures are the tools' work, not the disk's.
# "wall s" is the command alone, "CPU s" its user plus system time: on a
# machine shared with other work the CPU time is the fairer comparison, and
# the load average before and after the rounds is printed beside the figures.
# -k keeps the input for the next run of the script. The figures are in
# bench/README.md.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

rounds=7
size_mb=300
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  workdir=/dev/shm/wavwiden-half-filter
else
  workdir=${TMPDIR:-/tmp}/wavwiden-half-filter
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
    *) sed -n '2,17p' "$0" >&2; exit 2 ;;
  esac
done
cli=$(find_cli half_filter_run "$cli")
need_tools half_filter_run sox soxi ffmpeg dd

mkdir -p "$workdir"
cd "$workdir"
echo "work directory: $workdir ($(stat -f -c %T .))"
in=in.wav
rate=96000
frames=$((size_mb * 1000 * 1000 / 6))
make_tone_input "$in" $rate $frames 40000
in_bytes=$(stat -c %s "$in")

names=(wavwiden-cli sox ffmpeg)
: >times.txt
for n in "${names[@]}"; do : >"errors-$n.txt"; done
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for ((r = 0; r < rounds; r++)); do
  for ((i = 0; i < ${#names[@]}; i++)); do
    case ${names[$(((i + r) % ${#names[@]}))]} in
      wavwiden-cli) time_run wavwiden-cli out.wav "$cli" -q -f --half=filter -o out.wav "$in" ;;
      sox) time_run sox out_sox.wav sox -V1 "$in" out_sox.wav rate -v 48k ;;
      ffmpeg) time_run ffmpeg out_ff.wav ffmpeg -hide_banner -y -loglevel error -i "$in" \
        -af aresample=48000:resampler=soxr:precision=28 -c:a pcm_s24le out_ff.wav ;;
    esac
  done
  echo "round $((r + 1)) of $rounds done (load $(cut -d' ' -f1 /proc/loadavg))"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

range() { # NAME COLUMN
  awk -v n="$1" -v c="$2" '$1 == n { print $c }' times.txt | sort -g | sed -n '1p;$p' | paste -sd' '
}

echo
echo "input: $in_bytes bytes of S24_3LE stereo at 96000 Hz; $rounds rounds in $workdir"
echo "load average (1, 5, 15 min): $load_before before, $load_after after; $(nproc) CPUs"
printf '%-14s %10s %16s %10s %16s %12s\n' tool "wall s" "wall range" "CPU s" "CPU range" "output B"
for n in "${names[@]}"; do
  read -r wlo whi <<<"$(range "$n" 3)"
  read -r clo chi <<<"$(range "$n" 4)"
  printf '%-14s %10.3f %7.3f..%-7.3f %10.3f %7.3f..%-7.3f %12d\n' "$n" "$(median "$n" 3)" "$wlo" "$whi" \
    "$(median "$n" 4)" "$clo" "$chi" "$(median "$n" 5)"
done
ours_w=$(median wavwiden-cli 3)
ours_c=$(median wavwiden-cli 4)
echo
printf 'sox / wavwiden-cli:     wall %5.2f   CPU %5.2f   target > 1\n' \
  "$(calc "$(median sox 3) / $ours_w")" "$(calc "$(median sox 4) / $ours_c")"
printf 'ffmpeg / wavwiden-cli:  wall %5.2f   CPU %5.2f   target > 1\n' \
  "$(calc "$(median ffmpeg 3) / $ours_w")" "$(calc "$(median ffmpeg 4) / $ours_c")"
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
