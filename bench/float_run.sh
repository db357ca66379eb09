#!/usr/bin/env bash
# Float-input benchmark: wavwiden-cli --s32 on a ~300 MB 32-bit float stereo
# file beside the same on a 24-bit stereo file of the same size in bytes (so
# the same bytes are read; the float file holds 3/4 of the frames). The two
# run in turn, round after round, so that whatever else the machine does falls
# on both alike; the medians and their ratio (float / 24-bit) are printed.
#
#   bench/float_run.sh [-n ROUNDS] [-s SIZE_MB] [-w WORKDIR] [-c WAVWIDEN_CLI] [-k]
#
# Each timing is the command alone, its input in the page cache; "CPU s" is
# user plus system time. -k keeps the inputs for the next run of the script.
# The figures are in bench/README.md.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

rounds=5
size_mb=300
workdir=${TMPDIR:-/tmp}/wavwiden-float-run
cli=""
keep=0
while getopts "n:s:w:c:k" opt; do
  case $opt in
    n) rounds=$OPTARG ;;
    s) size_mb=$OPTARG ;;
    w) workdir=$OPTARG ;;
    c) cli=$OPTARG ;;
    k) keep=1 ;;
    *) sed -n '2,12p' "$0" >&2; exit 2 ;;
  esac
done
cli=$(find_cli float_run "$cli")
need_tools float_run sox soxi

mkdir -p "$workdir"
cd "$workdir"
rate=48000
bytes=$((size_mb * 1000 * 1000))
make_input() {  # FILE BITS ENCODING FRAMES
  local file=$1 bits=$2 encoding=$3 frames=$4
  if [ -f "$file" ] && [ "$(soxi -s "$file" 2>/dev/null || echo 0)" = "$frames" ]; then return; fi
  echo "making $file: $frames frames of $bits-bit $encoding stereo at $rate Hz"
  sox -V1 -r $rate -c 2 -n -b "$bits" -e "$encoding" gen.wav synth "${frames}s" sine 440 sine 660 \
    synth "${frames}s" whitenoise mix vol 0.8
  dd if=gen.wav of="$file" bs=1M status=none
  rm -f gen.wav
}
make_input f32.wav 32 floating-point $((bytes / 8))
make_input s24.wav 24 signed-integer $((bytes / 6))
for f in f32.wav s24.wav; do cat "$f" >/dev/null; done

rm -f times.txt errors-*.txt
for round in $(seq 1 "$rounds"); do
  time_run float "out-f.wav" "$cli" -q -f --s32 -o out-f.wav f32.wav
  time_run s24 "out-s.wav" "$cli" -q -f --s32 -o out-s.wav s24.wav
done

printf '%-8s %8s %8s\n' input "wall s" "CPU s"
for name in float s24; do
  printf '%-8s %8.3f %8.3f\n' "$name" "$(median "$name" 3)" "$(median "$name" 4)"
done
echo "float / 24-bit, wall: $(calc "$(median float 3) / $(median s24 3)")"
echo "float / 24-bit, CPU:  $(calc "$(median float 4) / $(median s24 4)")"
if [ "$keep" = 0 ]; then rm -f f32.wav s24.wav; fi
