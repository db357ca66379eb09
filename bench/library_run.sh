#!/usr/bin/env bash
# Library benchmark: wavwiden-cli --s32 over a library of FILES 24-bit stereo
# WAV files of about SIZE_MB each in a few folders, one file at a time (-j 1)
# and on every processor (the default), beside a shell loop of
# `sox in -b 32 out` over the same files. The contenders run in turn, round
# after round, each round started by another one; the medians and their
# ratios are printed at the end.
#
#   bench/library_run.sh [-n ROUNDS] [-f FILES] [-s SIZE_MB] [-w WORKDIR] [-c WAVWIDEN_CLI] [-x OTHER_CLI] [-k]
#
# Each timing is the command alone, with the library in the page cache, and
# "+sync" adds the sync of its outputs (the time until they are on the disk);
# "CPU s" is user plus system time of all its threads and processes. -x adds
# another build of wavwiden-cli on every processor, to compare two builds;
# -k keeps the library for the next run. The figures are in bench/README.md.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

rounds=5
files=200
size_mb=10
workdir=${TMPDIR:-/tmp}/wavwiden-library-run
cli=""
other=""
keep=0
while getopts "n:f:s:w:c:x:k" opt; do
  case $opt in
    n) rounds=$OPTARG ;;
    f) files=$OPTARG ;;
    s) size_mb=$OPTARG ;;
    w) workdir=$OPTARG ;;
    c) cli=$OPTARG ;;
    x) other=$(realpath "$OPTARG") ;;
    k) keep=1 ;;
    *) sed -n '2,16p' "$0" >&2; exit 2 ;;
  esac
done
cli=$(realpath "$(find_cli library_run "$cli")")
need_tools library_run sox soxi nproc

mkdir -p "$workdir"
cd "$workdir"
rate=48000
frames=$((size_mb * 1000 * 1000 / 6))
folders=(Albums/Live Albums/Studio Sessions/2023 Sessions/2024)
# The library: one sox recording a folder, copied to the folder's other files
# (the contents matter less than that every file is a file of its own in the
# page cache).
made=$( (find lib -name '*.wav' 2>/dev/null || true) | wc -l)
if [ "$made" != "$files" ] || [ "$(soxi -s "lib/${folders[0]}/take001.wav" 2>/dev/null || echo 0)" != "$frames" ]; then
  echo "making lib/: $files files of $frames frames of 24-bit stereo at $rate Hz (about $size_mb MB each)"
  rm -rf lib
  for ((d = 0; d < ${#folders[@]}; d++)); do
    mkdir -p "lib/${folders[$d]}"
    sox -V1 -r $rate -c 2 -n -b 24 "lib/${folders[$d]}/take001.wav" synth "${frames}s" \
      sine $((220 * (d + 1))) sine $((330 * (d + 1))) synth "${frames}s" whitenoise mix vol 0.8
  done
  for ((i = ${#folders[@]}; i < files; i++)); do
    d=$((i % ${#folders[@]}))
    cp "lib/${folders[$d]}/take001.wav" "lib/${folders[$d]}/$(printf 'take%03d.wav' $((i / ${#folders[@]} + 1)))"
  done
fi
lib_bytes=$(find lib -name '*.wav' -printf '%s\n' | awk '{ s += $1 } END { print s }')
sync -f .
# Into the page cache as a read from the disk leaves them: how a file came
# into the cache changes what reading it costs (see whole_run.sh).
find lib -name '*.wav' -print0 | while IFS= read -r -d '' f; do
  dd if="$f" iflag=nocache count=0 status=none
  cat "$f" >/dev/null
done

least() { # NAME COLUMN
  awk -v n="$1" -v c="$2" '$1 == n { print $c }' times.txt | sort -g | head -1
}

# The shell loop people write today: the output folders made once, then one
# sox a file.
sox_loop() {
  find lib -type d -printf '%P\n' | while IFS= read -r d; do mkdir -p "out/$d"; done
  find lib -name '*.wav' -printf '%P\n' | sort | while IFS= read -r f; do
    sox -V1 "lib/$f" -b 32 "out/${f%.wav}_LE.wav"
  done
}

# run NAME COMMAND...: times one command and the sync of its outputs, and
# appends "NAME seconds seconds+sync cpu-seconds" to times.txt.
run() {
  local name=$1
  shift
  # Whatever an earlier command left to do on the disk is done before the
  # clock starts, so that no command pays for the one before it.
  rm -rf out
  sync -f .
  sleep 1
  local t0 t1 t2
  t0=$(now)
  local TIMEFORMAT="%3U %3S"
  { time "$@" >/dev/null 2>>errors.txt; } 2>cpu.txt
  t1=$(now)
  sync -f out
  t2=$(now)
  echo "$name $(calc "$t1 - $t0") $(calc "$t2 - $t0") $(awk '{ print $1 + $2 }' cpu.txt)" >>times.txt
  rm -rf out
}

: >times.txt
: >errors.txt
names=(j1 jall sox)
if [ -n "$other" ]; then names+=(other); fi
for ((r = 0; r < rounds; r++)); do
  for ((i = 0; i < ${#names[@]}; i++)); do
    case ${names[$(((i + r) % ${#names[@]}))]} in
      j1) run j1 "$cli" -q --s32 -j 1 --out-dir out lib ;;
      jall) run jall "$cli" -q --s32 --out-dir out lib ;;
      other) run other "$other" -q --s32 --out-dir out lib ;;
      sox) run sox sox_loop ;;
    esac
  done
  echo "round $((r + 1)) of $rounds done (load average $(cut -d' ' -f1-3 /proc/loadavg))"
done

echo
echo "library: $files files, $lib_bytes bytes of S24_3LE stereo in ${#folders[@]} folders; $rounds rounds;" \
  "$(nproc) processors usable"
printf '%-22s %10s %10s %10s %10s %10s\n' contender "median s" "min s" "MB/s in" "+sync s" "CPU s"
for n in "${names[@]}"; do
  case $n in
    j1) label="wavwiden-cli -j 1" ;;
    jall) label="wavwiden-cli -j $(nproc)" ;;
    other) label="other build -j $(nproc)" ;;
    sox) label="sox loop" ;;
  esac
  m=$(median "$n" 2)
  printf '%-22s %10.3f %10.3f %10.0f %10.3f %10.2f\n' "$label" "$m" "$(least "$n" 2)" \
    "$(calc "$lib_bytes / $m / 1000000")" "$(median "$n" 3)" "$(median "$n" 4)"
done
echo
printf -- '-j 1 / -j %s:      %6.2f   (+sync %6.2f)   target >= 1.6\n' "$(nproc)" \
  "$(calc "$(median j1 2) / $(median jall 2)")" "$(calc "$(median j1 3) / $(median jall 3)")"
printf 'sox loop / -j %s:  %6.2f   (+sync %6.2f)   target >= 3\n' "$(nproc)" \
  "$(calc "$(median sox 2) / $(median jall 2)")" "$(calc "$(median sox 3) / $(median jall 3)")"
if [ -n "$other" ]; then
  printf 'other build / this build, both -j %s: %6.2f   (+sync %6.2f)\n' "$(nproc)" \
    "$(calc "$(median other 2) / $(median jall 2)")" "$(calc "$(median other 3) / $(median jall 3)")"
fi
if [ -s errors.txt ]; then
  echo
  echo "messages from the contenders:"
  cat errors.txt
fi

rm -f cpu.txt
if [ "$keep" -eq 0 ]; then rm -rf lib; fi
