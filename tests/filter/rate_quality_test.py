#!/usr/bin/python3
"""What wavwiden-cli --rate does to a signal, measured in numbers beside sox's
own `rate -v` on the same input.

    rate_quality_test.py WAVWIDEN_CLI

Each case is 2 s (and 7 frames, so that the output's length is not a whole
number of input frames) of 24-bit stereo at the input rate: a 1 kHz tone and
a high one, each at -6.9 dBFS, with TPDF dither. From 48 kHz to 44.1 kHz the
high tone (23 kHz) lies above the new Nyquist frequency and would fold to
21.1 kHz; from 44.1 kHz to 48 kHz the high tone (20 kHz) leaves an image at
24.1 kHz that would fold to 23.9 kHz. Over the middle second of each output a
Blackman-Harris window and an FFT (one bin a hertz) give:

- the 1 kHz level, which must stay within 0.01 dB of the input's;
- the level where the high tone would fold, at least 120 dB below full scale;
- the 1 kHz phase against a sine sampled at the output's own instants, which
  gives the output's delay in output frames: within 0.01 frame of none;
- the frame count, round(N * out / in).

sox's output is measured the same way and printed beside ours; ours must do
at least as well on level and folding, as far as the measurement can tell.
"""

import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quality_test import db, spectrum, write_wav  # noqa: E402

AMPLITUDE = 0.45  # each tone: -6.94 dBFS, so that the two together stay clear of full scale
PASS_HZ = 1000
EXTRA_FRAMES = 7

# input rate, output rate, the high tone, where it would land, the output format
CASES = [
    (44100, 48000, 20000, 23900, 's24'),
    (48000, 44100, 23000, 21100, 's24'),
    (44100, 48000, 20000, 23900, 's32'),
    (48000, 44100, 23000, 21100, 's32'),
]


def make_input(rate, high_hz):
    n = np.arange(2 * rate + EXTRA_FRAMES)
    t = n / rate
    x = AMPLITUDE * (np.sin(2 * np.pi * PASS_HZ * t) + np.sin(2 * np.pi * high_hz * t))
    full = float(1 << 23)
    rng = np.random.default_rng(rate + high_hz)
    dither = rng.random((len(n), 2)) - rng.random((len(n), 2))
    return np.clip(np.floor(x[:, None] * full + dither + 0.5), -full, full - 1).astype(np.int32)


def read_any(path):
    """(samples of full scale 1.0, rate) of a PCM WAV file with a plain or
    extensible fmt chunk: packed 24-bit words (sox), S24_LE (24 bits declared
    in 4-byte words, ours) or S32_LE."""
    with open(path, 'rb') as f:
        blob = f.read()
    assert blob[:4] == b'RIFF' and blob[8:12] == b'WAVE', path
    pos = 12
    fmt = None
    while pos + 8 <= len(blob):
        tag, size = blob[pos:pos + 4], int.from_bytes(blob[pos + 4:pos + 8], 'little')
        body = blob[pos + 8:pos + 8 + size]
        if tag == b'fmt ':
            fmt = np.frombuffer(body[:16], dtype='<u2')
            channels, rate = int(fmt[1]), int.from_bytes(body[4:8], 'little')
            block, bits = int(fmt[6]), int(fmt[7])
        elif tag == b'data':
            assert fmt is not None, path
            width = block // channels
            raw = np.frombuffer(body[:len(body) // block * block], dtype=np.uint8).reshape(-1, width)
            words = np.zeros((raw.shape[0], 4), dtype=np.uint8)
            if width == 4 and bits == 24:
                # S24_LE: the value in the low three bytes, sign in the top one.
                values = raw.copy().view('<i4').reshape(-1)
                assert np.all((values >> 23) == (values >> 31)), 'S24_LE words whose top byte is not the sign'
                return values.reshape(-1, channels) / float(1 << 23), rate
            words[:, 4 - width:] = raw
            values = words.view('<i4').reshape(-1) >> (32 - bits)
            return values.reshape(-1, channels) / float(1 << (bits - 1)), rate
        pos += 8 + size + (size & 1)
    raise AssertionError(f'{path}: no data chunk')


def middle(x, rate):
    seg = x[rate // 2:rate // 2 + rate]
    assert len(seg) == rate, 'the output is shorter than expected'
    return seg


def phase_at(x, hz):
    """The phase of a tone that lies on a bin, under the same window as spectrum()."""
    n = len(x)
    k = np.arange(n)
    w = (0.35875 - 0.48829 * np.cos(2 * np.pi * k / n) + 0.14128 * np.cos(4 * np.pi * k / n) -
         0.01168 * np.cos(6 * np.pi * k / n))
    return np.angle(np.fft.rfft(x * w)[hz])


def measure(channel, rate, fold_hz):
    """1 kHz level, the level at fold_hz and the highest noise bin within 1 kHz
    around it (clear of it by 20 Hz), and the delay in output frames."""
    seg = middle(channel, rate)
    s = spectrum(seg)
    lo, hi = max(fold_hz - 1000, 0), min(fold_hz + 1000, rate // 2 - 1)
    noise = np.concatenate([s[lo:fold_hz - 20], s[fold_hz + 20:hi]])
    # What a sine sampled at the output's instants gives in the same window.
    k = np.arange(rate // 2, rate // 2 + rate)
    ideal = np.sin(2 * np.pi * PASS_HZ * k / rate)
    dphi = (phase_at(seg, PASS_HZ) - phase_at(ideal, PASS_HZ) + np.pi) % (2 * np.pi) - np.pi
    delay = -dphi / (2 * np.pi * PASS_HZ / rate)
    return db(s[PASS_HZ]), db(s[fold_hz]), db(noise.max()), delay


def main():
    cli = sys.argv[1]
    work = tempfile.mkdtemp(prefix='wavwiden-rate-')
    failures = []
    try:
        print(f'{"case":>22} {"":>5} {"ch":>2} {"1 kHz":>10} {"vs input":>9} {"folded":>8} {"noise max":>9} '
              f'{"delay":>8}')
        for in_rate, out_rate, high_hz, fold_hz, fmt in CASES:
            name = f'{in_rate}->{out_rate} {fmt}'
            samples = make_input(in_rate, high_hz)
            in_wav = os.path.join(work, f'in{in_rate}.wav')
            ours_wav = os.path.join(work, f'ours{in_rate}{fmt}.wav')
            sox_wav = os.path.join(work, f'sox{in_rate}.wav')
            write_wav(in_wav, samples, 24, in_rate)
            args = [cli, '-q', '--rate', str(out_rate), '-o', ours_wav, in_wav]
            if fmt == 's32':
                args.insert(1, '--s32')
            proc = subprocess.run(args, capture_output=True)
            if proc.returncode != 0 or proc.stderr:
                failures.append(f'{name}: exit {proc.returncode}, {proc.stderr.decode()!r}')
                continue
            subprocess.run(['sox', in_wav, '-b', '24', sox_wav, 'rate', '-v', str(out_rate)], check=True)
            ours, ours_rate = read_any(ours_wav)
            sox_out, sox_rate = read_any(sox_wav)
            assert ours_rate == out_rate and sox_rate == out_rate, (ours_rate, sox_rate)

            n = len(samples)
            expected = (2 * n * out_rate + in_rate) // (2 * in_rate)
            if len(ours) != expected:
                failures.append(f'{name}: {len(ours)} frames, not round({n} * {out_rate} / {in_rate}) = {expected}')

            source = samples / float(1 << 23)
            for ch in range(2):
                in_level = db(spectrum(middle(source[:, ch], in_rate))[PASS_HZ])
                rows = {}
                for who, out in (('ours', ours), ('sox', sox_out)):
                    level, folded, ceiling, delay = measure(out[:, ch], out_rate, fold_hz)
                    rows[who] = (abs(level - in_level), folded, ceiling, delay)
                    print(f'{name:>22} {who:>5} {ch:>2} {level:10.5f} {level - in_level:9.5f} {folded:8.2f} '
                          f'{ceiling:9.2f} {delay:8.5f}')
                deviation, folded, ceiling, delay = rows['ours']
                sox_deviation, sox_folded, _, _ = rows['sox']
                if deviation > 0.01:
                    failures.append(f'{name} ch {ch}: 1 kHz moves {deviation:.5f} dB (at most 0.01)')
                if folded > -120:
                    failures.append(f'{name} ch {ch}: {folded:.1f} dBFS at {fold_hz} Hz (at most -120)')
                if abs(delay) > 0.01:
                    failures.append(f'{name} ch {ch}: the output lies {delay:.4f} frames off the input\'s time')
                # As far as the measurement tells them apart: 0.001 dB in the
                # passband is more than the dither moves the reading, and a
                # folded reading no higher than the noise around it is noise.
                if deviation > sox_deviation + 0.001:
                    failures.append(f'{name} ch {ch}: 1 kHz moves {deviation:.5f} dB, {sox_deviation:.5f} in sox')
                if folded > max(sox_folded, ceiling):
                    failures.append(f'{name} ch {ch}: {folded:.1f} dBFS folded, above its noise ({ceiling:.1f}) '
                                    f'and above sox ({sox_folded:.1f})')
        for f in failures:
            print('FAIL', f)
        return 1 if failures else 0
    finally:
        shutil.rmtree(work)


if __name__ == '__main__':
    sys.exit(main())
