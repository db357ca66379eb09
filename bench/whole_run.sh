#!/usr/bin/env bash
# Whole-run benchmark: wavwiden-cli --s32 on a ~500 MB 24-bit stereo file,
# beside the floor (dd copying a file of the output's size: the same amount
# of bytes moved with no work done on them) and beside the tools people use
# for the job today, sox and ffmpeg. The four run in turn, round after round,
# so that whatever else the machine does falls on all of them alike; the
# medians and their ratios are printed at the end.
#
#   bench/whole_run.sh [-n ROUNDS] [-s SIZE_MB] [-w WORKDIR] [-c WAVWIDEN_CLI] [-k]
#
# Each timing is the command alone (its input in the page cache, as a read
# from the disk leaves it), and "+sync" adds the fsync of its output, so that
# the time until the bytes are on the disk shows too; "CPU s" is user plus
# system time. -k keeps the input for the next run of the script. The
# figures and what bounds them are in bench/README.md.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

rounds=5
size_mb=500
workdir=${TMPDIR:-/tmp}/wavwiden-whole-run
cli=""
keep=0
while getopts "n:s:w:c:k" opt; do
  case $opt in
    n) rounds=$OPTARG ;;
    s) size_mb=$OPTARG ;;
    w) workdir=$OPTARG ;;
    c) cli=$OPTARG ;;
    k) keep=1 ;;
    *) sed -n '2,16p' "$0" >&2; exit 2 ;;
  esac
done
cli=$(find_cli whole_run "$cli")
need_tools whole_run sox soxi ffmpeg dd

mkdir -p "$workdir"
cd "$workdir"
in=in.wav
rate=48000
frames=$((size_mb * 1000 * 1000 / 6))
if [ ! -f "$in" ] || [ "$(soxi -s "$in" 2>/dev/null || echo 0)" != "$frames" ]; then
  echo "making $in: $frames frames of 24-bit stereo at $rate Hz (about $size_mb MB)"
  sox -V1 -r $rate -c 2 -n -b 24 "$in" synth "${frames}s" sine 440 sine 660 synth "${frames}s" whitenoise mix vol 0.8
fi
in_bytes=$(stat -c %s "$in")

# The floor's source: a file as large as the S32_LE output will be.
"$cli" -q -f --s32 -o probe.wav "$in"
out_bytes=$(stat -c %s probe.wav)
mv probe.wav floor-src.bin
sync -f .
# Both files into the page cache as a read from the disk leaves them, each
# the same way: how a file came into the cache changes what reading it costs
# (sox's own small writes leave its output slower to read than readahead does).
for f in floor-src.bin "$in"; do
  dd if="$f" iflag=nocache count=0 status=none
  cat "$f" >/dev/null
done

# run NAME OUTPUT COMMAND...: times one command and the fsync of its output,
# and appends "NAME seconds seconds+sync cpu-seconds" to times.txt (the CPU
# time, user and system, is the work itself, whatever the command waited for).
run() {
  local name=$1 out=$2
  shift 2
  # Whatever an earlier command left to do on the disk (its output's removal,
  # dirty pages) is done before the clock starts, so that no command pays for
  # the one before it.
  rm -f "$out"
  sync -f .
  sleep 0.5
  local t0 t1 t2
  t0=$(now)
  local TIMEFORMAT="%3U %3S"
  { time "$@" >/dev/null 2>>errors.txt; } 2>cpu.txt
  t1=$(now)
  sync "$out"
  t2=$(now)
  local cpu
  cpu=$(awk '{ print $1 + $2 }' cpu.txt)
  echo "$name $(calc "$t1 - $t0") $(calc "$t2 - $t0") $cpu" >>times.txt
  rm -f "$out"
}

: >times.txt
: >errors.txt
names=(wavwiden-cli dd sox ffmpeg)
for ((r = 0; r < rounds; r++)); do
  # A different tool starts each round.
  for ((i = 0; i < ${#names[@]}; i++)); do
    case ${names[$(((i + r) % ${#names[@]}))]} in
      wavwiden-cli) run wavwiden-cli out-cli.wav "$cli" -q -f --s32 -o out-cli.wav "$in" ;;
      dd) run dd out-dd.bin dd if=floor-src.bin of=out-dd.bin bs=256K status=none ;;
      sox) run sox out-sox.wav sox -V1 "$in" -b 32 out-sox.wav ;;
      ffmpeg) run ffmpeg out-ffmpeg.wav ffmpeg -hide_banner -loglevel error -y -i "$in" -c:a pcm_s32le out-ffmpeg.wav ;;
    esac
  done
  echo "round $((r + 1)) of $rounds done"
done

least() { # NAME COLUMN
  awk -v n="$1" -v c="$2" '$1 == n { print $c }' times.txt | sort -g | head -1
}

echo
echo "input: $in_bytes bytes of S24_3LE stereo; S32_LE output: $out_bytes bytes; $rounds rounds"
printf '%-14s %10s %10s %10s %10s %10s\n' tool "median s" "min s" "MB/s out" "+sync s" "CPU s"
for n in "${names[@]}"; do
  m=$(median "$n" 2)
  printf '%-14s %10.3f %10.3f %10.0f %10.3f %10.2f\n' "$n" "$m" "$(least "$n" 2)" \
    "$(calc "$out_bytes / $m / 1000000")" "$(median "$n" 3)" "$(median "$n" 4)"
done
cli_m=$(median wavwiden-cli 2)
cli_s=$(median wavwiden-cli 3)
echo
printf 'wavwiden-cli / floor (dd): %6.2f   (+sync %6.2f)   target <= 1.3\n' \
  "$(calc "$cli_m / $(median dd 2)")" "$(calc "$cli_s / $(median dd 3)")"
printf 'sox / wavwiden-cli:        %6.2f   (+sync %6.2f)   target >= 4\n' \
  "$(calc "$(median sox 2) / $cli_m")" "$(calc "$(median sox 3) / $cli_s")"
printf 'ffmpeg / wavwiden-cli:     %6.2f   (+sync %6.2f)   target >= 4\n' \
  "$(calc "$(median ffmpeg 2) / $cli_m")" "$(calc "$(median ffmpeg 3) / $cli_s")"
printf 'CPU seconds, wavwiden-cli / dd: %.2f; sox / wavwiden-cli: %.2f; ffmpeg / wavwiden-cli: %.2f\n' \
  "$(calc "$(median wavwiden-cli 4) / $(median dd 4)")" \
  "$(calc "$(median sox 4) / $(median wavwiden-cli 4)")" \
  "$(calc "$(median ffmpeg 4) / $(median wavwiden-cli 4)")"
if [ -s errors.txt ]; then
  echo
  echo "messages from the tools:"
  cat errors.txt
fi

rm -f floor-src.bin cpu.txt
if [ "$keep" -eq 0 ]; then rm -f "$in"; fi
