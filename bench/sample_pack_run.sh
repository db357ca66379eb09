#!/usr/bin/env bash
# Sample-pack benchmark: wavwiden-cli --s32 over a pack of FILES short 24-bit
# stereo WAV files at 48 kHz (0.25 s, 72 KB each by default) in a few folders,
# into --out-dir on a tmpfs, one file at a time (-j 1) and two at a time
# (-j 2), beside `cp -r` of the same tree (the floor: one open, read, create
# and write a file) and sox in `xargs -P2` (a shell loop as people write it).
# The contenders run in turn, round after round, each round started by
# another one; each timing takes the command alone, its output folder removed
# before the clock starts. The medians and their ratios are printed at the
# end, with the load average of the machine before and after.
#
#   bench/sample_pack_run.sh [-n ROUNDS] [-f FILES] [-s SECONDS] [-w WORKDIR] [-c WAVWIDEN_CLI] [-x OTHER_CLI] [-S] [-k]
#
# -x adds another build of wavwiden-cli at -j 2, to compare two builds; -S
# leaves sox out (it takes some 13 s a round for 2000 files); -k keeps the
# pack for the next run. The work directory is a tmpfs by default
# (/dev/shm). The figures are in bench/README.md.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

rounds=7
files=2000
seconds=0.25
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  workdir=/dev/shm/wavwiden-sample-pack
else
  workdir=${TMPDIR:-/tmp}/wavwiden-sample-pack
fi
cli=""
other=""
with_sox=1
keep=0
while getopts "n:f:s:w:c:x:Sk" opt; do
  case $opt in
    n) rounds=$OPTARG ;;
    f) files=$OPTARG ;;
    s) seconds=$OPTARG ;;
    w) workdir=$OPTARG ;;
    c) cli=$OPTARG ;;
    x) other=$(realpath "$OPTARG") ;;
    S) with_sox=0 ;;
    k) keep=1 ;;
    *) sed -n '2,17p' "$0" >&2; exit 2 ;;
  esac
done
cli=$(realpath "$(find_cli sample_pack_run "$cli")")
need_tools sample_pack_run sox soxi cp xargs

mkdir -p "$workdir"
cd "$workdir"
echo "work directory: $workdir ($(stat -f -c %T .))"
rate=48000
frames=$(calc "int($seconds * $rate + 0.5)")
folders=(Kicks Snares Hats Toms Percussion FX Loops Vocals)
# The pack: one sox recording a folder, copied to the folder's other files
# (what matters is that every file is a file of its own).
made=$( (find pack -name '*.wav' 2>/dev/null || true) | wc -l)
if [ "$made" != "$files" ] || [ "$(soxi -s "pack/${folders[0]}/${folders[0]}_0001.wav" 2>/dev/null || echo 0)" != "$frames" ]; then
  echo "making pack/: $files files of $frames frames of 24-bit stereo at $rate Hz"
  rm -rf pack
  for ((d = 0; d < ${#folders[@]}; d++)); do
    mkdir -p "pack/${folders[$d]}"
    sox -V1 -r $rate -c 2 -n -b 24 "pack/${folders[$d]}/${folders[$d]}_0001.wav" synth "${frames}s" \
      sine $((110 * (d + 1))) synth "${frames}s" whitenoise mix vol 0.5
  done
  for ((i = ${#folders[@]}; i < files; i++)); do
    d=$((i % ${#folders[@]}))
    cp "pack/${folders[$d]}/${folders[$d]}_0001.wav" \
      "pack/${folders[$d]}/$(printf '%s_%04d.wav' "${folders[$d]}" $((i / ${#folders[@]} + 1)))"
  done
fi
pack_bytes=$(find pack -name '*.wav' -printf '%s\n' | awk '{ s += $1 } END { print s }')

# sox as a shell user would run it over a pack: the output folders made once,
# then one sox a file, two at a time.
sox_pack() {
  find pack -type d -printf '%P\n' | while IFS= read -r d; do mkdir -p "out/$d"; done
  find pack -name '*.wav' -printf '%P\n' | xargs -P2 -I{} sh -c 'f="{}"; exec sox -V1 "pack/$f" -b 32 "out/${f%.wav}_LE.wav"'
}

# run NAME COMMAND...: times one command alone and appends
# "NAME seconds cpu-seconds" to times.txt.
run() {
  local name=$1
  shift
  rm -rf out
  sleep 0.3
  local t0 t1
  t0=$(now)
  local TIMEFORMAT="%3U %3S"
  { time "$@" >/dev/null 2>>errors.txt; } 2>cpu.txt
  t1=$(now)
  echo "$name $(calc "$t1 - $t0") $(awk '{ print $1 + $2 }' cpu.txt)" >>times.txt
  local made_files
  made_files=$(find out -name '*.wav' | wc -l)
  if [ "$made_files" != "$files" ]; then echo "$name made $made_files files, not $files" >>errors.txt; fi
  rm -rf out
}

: >times.txt
: >errors.txt
names=(j1 j2 cp)
if [ "$with_sox" -eq 1 ]; then names+=(sox); fi
if [ -n "$other" ]; then names+=(other); fi
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for ((r = 0; r < rounds; r++)); do
  for ((i = 0; i < ${#names[@]}; i++)); do
    case ${names[$(((i + r) % ${#names[@]}))]} in
      j1) run j1 "$cli" -q --s32 -j 1 --out-dir out pack ;;
      j2) run j2 "$cli" -q --s32 -j 2 --out-dir out pack ;;
      other) run other "$other" -q --s32 -j 2 --out-dir out pack ;;
      cp) run cp cp -r pack out ;;
      sox) run sox sox_pack ;;
    esac
  done
  echo "round $((r + 1)) of $rounds done (load average $(cut -d' ' -f1-3 /proc/loadavg))"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ratio A B: the median over the rounds of A's time / B's time in the same
# round (the pairs share whatever the machine was doing then).
ratio() {
  awk -v a="$1" -v b="$2" '
    { n[$1]++; t[$1, n[$1]] = $2 }
    END { for (i = 1; i <= n[a] && i <= n[b]; i++) print t[a, i] / t[b, i] }' times.txt | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo
echo "pack: $files files, $pack_bytes bytes of S24_3LE stereo at $rate Hz in ${#folders[@]} folders;" \
  "$rounds rounds; $(nproc) processors usable"
echo "load average (1, 5, 15 min): $load_before before, $load_after after"
printf '%-22s %10s %10s %12s\n' contender "median s" "CPU s" "us a file"
for n in "${names[@]}"; do
  case $n in
    j1) label="wavwiden-cli -j 1" ;;
    j2) label="wavwiden-cli -j 2" ;;
    other) label="other build -j 2" ;;
    cp) label="cp -r" ;;
    sox) label="sox, xargs -P2" ;;
  esac
  m=$(median "$n" 2)
  printf '%-22s %10.3f %10.3f %12.0f\n' "$label" "$m" "$(median "$n" 3)" "$(calc "$m / $files * 1000000")"
done
echo
printf -- '-j 2 / cp -r:       %6.2f   (median of the rounds'"'"' ratios %6.2f)   target <= 1.5\n' \
  "$(calc "$(median j2 2) / $(median cp 2)")" "$(ratio j2 cp)"
printf -- '-j 1 / -j 2:        %6.2f   (median of the rounds'"'"' ratios %6.2f)   target >= 1.8\n' \
  "$(calc "$(median j1 2) / $(median j2 2)")" "$(ratio j1 j2)"
if [ "$with_sox" -eq 1 ]; then
  printf 'sox / -j 2:         %6.2f\n' "$(calc "$(median sox 2) / $(median j2 2)")"
fi
if [ -n "$other" ]; then
  printf 'other / this, -j 2: %6.2f   (median of the rounds'"'"' ratios %6.2f)\n' \
    "$(calc "$(median other 2) / $(median j2 2)")" "$(ratio other j2)"
fi
if [ -s errors.txt ]; then
  echo
  echo "messages from the contenders:"
  sort errors.txt | uniq -c
fi

rm -f cpu.txt times.txt errors.txt
if [ "$keep" -eq 0 ]; then
  rm -rf pack
  cd /
  rmdir "$workdir" 2>/dev/null || true
fi
