#!/usr/bin/env bash
# What a large kept chunk costs: wavwiden-cli --keep-metadata on 24 MB of
# 16-bit stereo samples, plain and with a 40 MiB chunk before the samples,
# beside cp of a 40 MiB file (one more copy of the chunk), in turn, round
# after round, all in the page cache; then the most memory a run with the
# chunk, and one with twenty chunks of 64 MiB, took (GNU time's maximum
# resident set size).
#
#   bench/chunk_run.sh [-n ROUNDS] [-w WORKDIR] [-c WAVWIDEN_CLI]
#
# The target: the chunk costs at most the time of one more copy of it
# (the median run with it, less the median without, within the median cp).
# Figures in bench/README.md.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

rounds=9
workdir=${TMPDIR:-/tmp}/wavwiden-chunk-run
cli=""
while getopts "n:w:c:" opt; do
  case $opt in
    n) rounds=$OPTARG ;;
    w) workdir=$OPTARG ;;
    c) cli=$OPTARG ;;
    *) sed -n '2,13p' "$0" >&2; exit 2 ;;
  esac
done
cli=$(find_cli chunk_run "$cli")
need_tools chunk_run sox python3 /usr/bin/time

mkdir -p "$workdir"
cd "$workdir"
frames=6000000  # 24 MB of 16-bit stereo
if [ ! -f in.wav ] || [ "$(soxi -s in.wav 2>/dev/null || echo 0)" != "$frames" ]; then
  sox -V1 -r 48000 -c 2 -n -b 16 in.wav synth "${frames}s" whitenoise vol 0.5
fi
# The same file with chunks of random bytes between "fmt " and "data":
# one of 40 MiB (tagged.wav), and twenty of 64 MiB, sparse (many.wav).
python3 - <<'EOF'
import os, struct
src = open("in.wav", "rb").read()
at = 12
while src[at:at + 4] != b"data":
    at += 8 + struct.unpack_from("<I", src, at + 4)[0]
def write(name, chunks, sparse):
    if os.path.exists(name):
        return
    with open(name, "wb") as f:
        f.write(src[:at])
        for size in chunks:
            f.write(b"big " + struct.pack("<I", size))
            if sparse:
                f.seek(size + (size & 1), 1)
            else:
                f.write(os.urandom(size) + b"\0" * (size & 1))
        f.write(src[at:])
write("tagged.wav", [40 << 20], False)
write("many.wav", [64 << 20] * 20, True)
with open("chunk.bin", "wb") as f:
    f.write(os.urandom(40 << 20))
EOF
cat in.wav tagged.wav chunk.bin >/dev/null  # into the page cache

: >times.txt
for ((round = 1; round <= rounds; round++)); do
  for what in plain tagged copy; do
    sleep 0.2
    t0=$(now)
    case $what in
      plain) "$cli" --keep-metadata -q -f -o out.wav in.wav ;;
      tagged) "$cli" --keep-metadata -q -f -o out.wav tagged.wav ;;
      copy) cp chunk.bin copy.bin ;;
    esac
    t1=$(now)
    echo "$what $(calc "$t1 - $t0")" >>times.txt
    rm -f out.wav copy.bin
  done
done
plain=$(median plain 2)
tagged=$(median tagged 2)
copy=$(median copy 2)
rss_tagged=$(/usr/bin/time -f %M "$cli" --keep-metadata -q -f -o out.wav tagged.wav 2>&1 >/dev/null | tail -1)
rm -f out.wav
rss_many=$(/usr/bin/time -f %M "$cli" --keep-metadata -q -f -o out.wav many.wav 2>&1 >/dev/null | tail -1)
rm -f out.wav
echo "chunk_run: ${rounds} rounds; median plain ${plain} s, with a 40 MiB chunk ${tagged} s," \
  "cp of 40 MiB ${copy} s; the chunk cost $(calc "$tagged - $plain") s (target <= ${copy} s)"
echo "chunk_run: most memory: ${rss_tagged} KB with the 40 MiB chunk, ${rss_many} KB with twenty of 64 MiB"
