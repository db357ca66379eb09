#!/usr/bin/env bash
# Streaming benchmark: wavwiden-cli as the middle of a pipeline,
#   producer | wavwiden-cli - -o - | consumer
# beside
#   producer | cat | consumer
# with the same bytes, and the peak memory of wavwiden-cli over a long stream.
#
#   bench/stream_run.sh [-n ROUNDS] [-s SIZE_MB] [-g MEMORY_GB] [-w WORKDIR] [-c WAVWIDEN_CLI] [-k]
#
# The stream is a WAV header as ffmpeg streams it (both sizes 0xFFFFFFFF)
# and SIZE_MB of S24_3LE stereo samples at 48000 Hz (sox noise and tones),
# kept in a file in the page cache: the producer is `cat stream.wav`, the
# consumer `cat > /dev/null`. Rounds alternate between the plain cat, --s32
# (the most output: 4 bytes for every 3) and --half (half the output); each
# figure is the median of the rounds: the pipeline's wall time, and the
# middle stage's CPU time (user + system, from /usr/bin/time). The memory
# figure is the maximum resident set of wavwiden-cli --s32 while a stream of
# MEMORY_GB (the same samples over and over) goes through it. -k keeps the
# stream file for the next run. The figures are in bench/README.md.
set -euo pipefail

. "$(dirname "$0")/lib.sh"
rounds=7
size_mb=2000
memory_gb=10
workdir=${TMPDIR:-/tmp}/wavwiden-stream-run
cli=""
keep=0
while getopts "n:s:g:w:c:k" opt; do
  case $opt in
    n) rounds=$OPTARG ;;
    s) size_mb=$OPTARG ;;
    g) memory_gb=$OPTARG ;;
    w) workdir=$OPTARG ;;
    c) cli=$OPTARG ;;
    k) keep=1 ;;
    *) sed -n '2,21p' "$0" >&2; exit 2 ;;
  esac
done
cli=$(find_cli stream_run "$cli")
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")  # the rounds run in WORKDIR
need_tools stream_run sox python3 /usr/bin/time

mkdir -p "$workdir"
cd "$workdir"
stream=stream.wav
want_bytes=$((size_mb * 1000 * 1000 / 6 * 6 + 44))
if [ ! -f "$stream" ] || [ "$(stat -c %s "$stream")" != "$want_bytes" ]; then
  echo "making $stream: a header of unknown sizes and $size_mb MB of S24_3LE stereo"
  # 100 MB of sox's noise and tones, repeated: making 2 GB with sox alone
  # takes minutes.
  sox -V1 -r 48000 -c 2 -n -b 24 -t raw seed.raw synth 347.2222 sine 440 synth 347.2222 whitenoise mix vol 0.8
  python3 - "$stream" "$want_bytes" <<'EOF'
import struct, sys
name, total = sys.argv[1], int(sys.argv[2]) - 44
seed = open("seed.raw", "rb").read()
seed = seed[: len(seed) // 6 * 6]
header = (b"RIFF" + struct.pack("<I", 0xFFFFFFFF) + b"WAVEfmt " +
          struct.pack("<IHHIIHH", 16, 1, 2, 48000, 288000, 6, 24) + b"data" + struct.pack("<I", 0xFFFFFFFF))
with open(name, "wb") as f:
    f.write(header)
    while total > 0:
        n = min(total, len(seed))
        f.write(seed[:n])
        total -= n
EOF
  rm -f seed.raw
fi
cat "$stream" >/dev/null  # into the page cache

# run NAME MIDDLE...: one pipeline, its wall time and the middle stage's CPU
# time appended to times.txt.
run() {
  local name=$1
  shift
  local t0 t1
  t0=$(now)
  cat "$stream" | /usr/bin/time -f "%U %S" -o cpu.txt "$@" | cat >/dev/null
  t1=$(now)
  echo "$name $(calc "$t1 - $t0") $(awk '{ print $1 + $2 }' cpu.txt)" >>times.txt
}

: >times.txt
names=(cat s32 half)
for ((r = 0; r < rounds; r++)); do
  # A different pipeline starts each round.
  for ((i = 0; i < ${#names[@]}; i++)); do
    case ${names[$(((i + r) % ${#names[@]}))]} in
      cat) run cat cat ;;
      s32) run s32 "$cli" -q --s32 - -o - ;;
      half) run half "$cli" -q --half - -o - ;;
    esac
  done
  echo "round $((r + 1)) of $rounds done"
done

echo
echo "stream: $(stat -c %s "$stream") bytes (S24_3LE stereo, sizes unknown); $rounds rounds"
printf '%-28s %10s %12s %14s\n' "middle stage" "median s" "MB/s of input" "CPU s (median)"
for n in "${names[@]}"; do
  m=$(median "$n" 2)
  case $n in
    cat) label="cat" ;;
    s32) label="wavwiden-cli --s32 - -o -" ;;
    half) label="wavwiden-cli --half - -o -" ;;
  esac
  printf '%-28s %10.3f %12.0f %14.2f\n' "$label" "$m" "$(calc "$want_bytes / $m / 1000000")" "$(median "$n" 3)"
done
echo
printf 'wavwiden-cli --s32 / cat:  %5.2f  (CPU %5.2f)  target <= 1.2\n' \
  "$(calc "$(median s32 2) / $(median cat 2)")" "$(calc "$(median s32 3) / $(median cat 3)")"
printf 'wavwiden-cli --half / cat: %5.2f  (CPU %5.2f)\n' \
  "$(calc "$(median half 2) / $(median cat 2)")" "$(calc "$(median half 3) / $(median cat 3)")"

# Peak memory over a long stream: the header once, then the samples again
# and again, through wavwiden-cli --s32 into cat.
repeats=$(((memory_gb * 1000 + size_mb - 1) / size_mb))
long_stream() {
  head -c 44 "$stream"
  for ((i = 0; i < repeats; i++)); do tail -c +45 "$stream"; done
}
long_stream | /usr/bin/time -f "%M %e" -o mem.txt "$cli" -q --s32 - -o - | wc -c >out-bytes.txt
long_stream | /usr/bin/time -f "%M %e" -o mem-cat.txt cat | wc -c >/dev/null
read -r rss seconds <mem.txt
read -r cat_rss _ <mem-cat.txt
in_total=$((repeats * (want_bytes - 44) + 44))
echo
echo "memory: $in_total bytes in, $(cat out-bytes.txt) bytes out in $seconds s;" \
  "maximum resident set of wavwiden-cli: $rss KiB (cat: $cat_rss KiB); target < 16 MB"

rm -f cpu.txt mem.txt mem-cat.txt out-bytes.txt
if [ "$keep" -eq 0 ]; then rm -f "$stream"; fi
