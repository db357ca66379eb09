#!/usr/bin/env python3
"""Latency of wavwiden-cli in a live pipeline.

A producer sends a WAV header as a live recorder streams it (both sizes
0xFFFFFFFF, 48000 Hz, S24_3LE stereo) and then 10 ms of samples (480 frames,
2880 bytes) every 10 ms, on a fixed schedule, into

    wavwiden-cli -q [MODE] - -o -

while a reader takes its standard output. The output of each piece is known
in advance (480 frames of S24_LE or S32_LE are 3840 bytes, --half keeps 240
frames of 6 bytes), so the reader knows when the last byte of piece k has
come. The latency of a piece is the time from the producer's write(2) of it
being called to the reader holding all of its output. The same is measured
with `cat` in the middle, which passes bytes on as they come: the
difference is what wavwiden-cli adds.

    bench/stream_latency.py [-c WAVWIDEN_CLI] [-s SECONDS] [-m MODE]...

MODE is one of s24 (the default output), s32, half; by default all three.
Prints for each middle stage the median, 95th and 99th percentile and the
largest latency in ms, and the machine's load average before and after.
The figures are in bench/README.md; the target is under 50 ms added.
"""

import argparse
import os
import statistics
import struct
import subprocess
import sys
import threading
import time

RATE = 48000
FRAME = 6  # S24_3LE stereo
PIECE_FRAMES = 480  # 10 ms
PERIOD = PIECE_FRAMES / RATE

MODES = {
    # name: (arguments, output bytes of one piece)
    "cat": (None, PIECE_FRAMES * FRAME),
    "s24": ([], PIECE_FRAMES * 8),
    "s32": (["--s32"], PIECE_FRAMES * 8),
    "half": (["--half"], PIECE_FRAMES // 2 * FRAME),
}


def header():
    fmt = struct.pack("<IHHIIHH", 16, 1, 2, RATE, RATE * FRAME, FRAME, 24)
    return b"RIFF" + struct.pack("<I", 0xFFFFFFFF) + b"WAVEfmt " + fmt + b"data" + struct.pack("<I", 0xFFFFFFFF)


def measure(cli, mode, seconds):
    args, piece_out = MODES[mode]
    if args is None:
        argv, out_header = ["cat"], 44
    else:
        argv, out_header = [cli, "-q"] + args + ["-", "-o", "-"], 46
    pieces = int(seconds / PERIOD)
    sent = [0.0] * pieces
    came = [0.0] * pieces
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)

    def read():
        total = 0
        k = 0
        while k < pieces:
            chunk = os.read(proc.stdout.fileno(), 1 << 16)
            if not chunk:
                break
            total += len(chunk)
            now = time.monotonic()
            while k < pieces and total >= out_header + (k + 1) * piece_out:
                came[k] = now
                k += 1

    reader = threading.Thread(target=read)
    reader.start()
    # Samples that change from piece to piece (the values do not matter).
    sample = bytes((i * 7) & 0xFF for i in range(PIECE_FRAMES * FRAME))
    os.write(proc.stdin.fileno(), header())
    start = time.monotonic() + 0.05
    for k in range(pieces):
        due = start + k * PERIOD
        delay = due - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        sent[k] = time.monotonic()
        os.write(proc.stdin.fileno(), sample)
    proc.stdin.close()
    reader.join()
    proc.wait()
    lat = [(c - s) * 1000 for s, c in zip(sent, came) if c > 0]
    if len(lat) != pieces:
        sys.exit(f"{mode}: only {len(lat)} of {pieces} pieces came through")
    return lat


def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("-c", "--cli", default=None, help="wavwiden-cli (default: build/cli/wavwiden-cli)")
    parser.add_argument("-s", "--seconds", type=float, default=10.0, help="length of each stream")
    parser.add_argument("-m", "--mode", action="append", choices=["s24", "s32", "half"])
    opts = parser.parse_args()
    cli = opts.cli or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "cli", "wavwiden-cli")
    if not os.access(cli, os.X_OK):
        sys.exit(f"no wavwiden-cli at {cli} (give it with -c)")
    modes = ["cat"] + (opts.mode or ["s24", "s32", "half"])
    print(f"load average before: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}")
    results = {}
    for mode in modes:
        results[mode] = measure(cli, mode, opts.seconds)
    print(f"{opts.seconds:g} s streams, a piece of {PIECE_FRAMES} frames every {PERIOD * 1000:g} ms; latency in ms")
    print(f"{'middle stage':<24} {'median':>8} {'p95':>8} {'p99':>8} {'max':>8} {'median added':>13}")
    base = statistics.median(results["cat"])
    for mode in modes:
        lat = results[mode]
        label = "cat" if mode == "cat" else f"wavwiden-cli {mode}"
        med = statistics.median(lat)
        added = "" if mode == "cat" else f"{med - base:13.2f}"
        print(f"{label:<24} {med:8.2f} {pct(lat, 95):8.2f} {pct(lat, 99):8.2f} {max(lat):8.2f} {added}")
    print(f"load average after: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}")
    print("target: under 50 ms added")


if __name__ == "__main__":
    main()
