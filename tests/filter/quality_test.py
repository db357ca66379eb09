#!/usr/bin/python3
"""What the filtered half rate does to a signal, measured in numbers, beside
plain frame dropping and beside sox's own `rate -v 48k`.

    quality_test.py WAVWIDEN_CLI BITS

The input is 2 s of 96 kHz stereo at BITS (16 or 24) bits: a 1 kHz tone and a
40 kHz tone, each at -6 dBFS, with TPDF dither. Halving the rate folds 40 kHz
to 8 kHz. Over the middle second of each output a Blackman-Harris window and
an FFT give the 1 kHz level, the level at 8 kHz (the alias) and the noise
around it. The filter must keep the 1 kHz level within 0.05 dB of the input's
and hold the alias at least 120 dB (24-bit) or 90 dB (16-bit, where dither
noise sets the floor) below full scale; frame dropping must leave the alias
at about -6 dBFS, which shows that the test sees aliasing where there is some;
and the filter must do at least as well as sox on both counts.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy as np

RATE = 96000
SECONDS = 2
TONE_AMPLITUDE = 0.5  # -6.02 dBFS
PASS_HZ = 1000
HIGH_HZ = 40000
ALIAS_HZ = RATE // 2 - HIGH_HZ  # 8000 at the output's 48 kHz
BLOCK_FRAMES = 43690  # what one 262144-byte block holds of 24-bit stereo


def make_input(bits):
    """The two tones in both channels, TPDF-dithered to `bits`, as int32."""
    n = np.arange(RATE * SECONDS)
    t = n / RATE
    x = TONE_AMPLITUDE * (np.sin(2 * np.pi * PASS_HZ * t) + np.sin(2 * np.pi * HIGH_HZ * t))
    full = float(1 << (bits - 1))
    rng = np.random.default_rng(12345)
    dither = rng.random((len(n), 2)) - rng.random((len(n), 2))
    q = np.floor(x[:, None] * full + dither + 0.5)
    return np.clip(q, -full, full - 1).astype(np.int32)


def to_bytes(samples, bits):
    """int32 samples (frames x channels) as packed little-endian words."""
    b = samples.astype('<i4').view(np.uint8).reshape(-1, 4)
    return b[:, :bits // 8].tobytes()


def from_bytes(data, bits, channels):
    """Packed little-endian words as float samples of full scale 1.0."""
    width = bits // 8
    raw = np.frombuffer(data, dtype=np.uint8)
    raw = raw[:len(raw) // (width * channels) * width * channels].reshape(-1, width)
    words = np.zeros((raw.shape[0], 4), dtype=np.uint8)
    words[:, 4 - width:] = raw  # the sample at the top of a 32-bit word keeps its sign
    values = words.view('<i4').reshape(-1) >> (32 - bits)
    return values.reshape(-1, channels) / float(1 << (bits - 1))


def write_wav(path, samples, bits, rate):
    data = to_bytes(samples, bits)
    channels = samples.shape[1]
    block = channels * bits // 8
    header = b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVE'
    header += b'fmt ' + struct.pack('<IHHIIHH', 16, 1, channels, rate, rate * block, block, bits)
    header += b'data' + struct.pack('<I', len(data))
    with open(path, 'wb') as f:
        f.write(header + data)


def read_wav(path):
    """(samples of full scale 1.0, rate, bits) of a PCM WAV file, plain or extensible."""
    with open(path, 'rb') as f:
        blob = f.read()
    assert blob[:4] == b'RIFF' and blob[8:12] == b'WAVE', path
    pos = 12
    fmt = None
    while pos + 8 <= len(blob):
        tag, size = blob[pos:pos + 4], struct.unpack('<I', blob[pos + 4:pos + 8])[0]
        body = blob[pos + 8:pos + 8 + size]
        if tag == b'fmt ':
            fmt = struct.unpack('<HHIIHH', body[:16])
        elif tag == b'data':
            assert fmt is not None, path
            _, channels, rate, _, _, bits = fmt
            return from_bytes(body, bits, channels), rate, bits
        pos += 8 + size + (size & 1)
    raise AssertionError(f'{path}: no data chunk')


def spectrum(x):
    """Amplitude spectrum of one second under a 4-term Blackman-Harris window,
    scaled so that a full-scale sine on a bin reads 1.0."""
    n = len(x)
    k = np.arange(n)
    w = (0.35875 - 0.48829 * np.cos(2 * np.pi * k / n) + 0.14128 * np.cos(4 * np.pi * k / n) -
         0.01168 * np.cos(6 * np.pi * k / n))
    return np.abs(np.fft.rfft(x * w)) * 2 / w.sum()


def db(a):
    return 20 * np.log10(max(a, 1e-30))


def measure(channel, rate):
    """Over the middle second of one channel at `rate`, in dBFS: the 1 kHz
    level, the level at 8 kHz, and the median and the highest of the noise
    around 8 kHz (1960 bins within 1 kHz of it, clear of its main lobe). Both
    tones lie exactly on a bin, so each is read from its own bin."""
    seg = channel[rate // 2:rate // 2 + rate]
    assert len(seg) == rate, 'the output is shorter than expected'
    s = spectrum(seg)  # one bin a hertz
    noise = np.concatenate([s[ALIAS_HZ - 1000:ALIAS_HZ - 20], s[ALIAS_HZ + 20:ALIAS_HZ + 1000]])
    return db(s[PASS_HZ]), db(s[ALIAS_HZ]), db(np.median(noise)), db(noise.max())


def run_cli(cli, how, in_wav, out_wav, bits):
    """wavwiden-cli --half=HOW on in_wav; its samples, and what it said on stderr."""
    proc = subprocess.run([cli, '-q', f'--half={how}', '-o', out_wav, in_wav], capture_output=True, check=True)
    out, rate, out_bits = read_wav(out_wav)
    assert rate == RATE // 2 and out_bits == bits, (how, rate, out_bits)
    return out, proc.stderr.decode()


def main():
    cli, bits = sys.argv[1], int(sys.argv[2])
    work = tempfile.mkdtemp(prefix='wavwiden-filter-')
    try:
        samples = make_input(bits)
        source = samples / float(1 << (bits - 1))
        in_wav = os.path.join(work, 'in.wav')
        sox_wav = os.path.join(work, 'sox.wav')
        write_wav(in_wav, samples, bits, RATE)
        subprocess.run(['sox', in_wav, sox_wav, 'rate', '-v', '48k'], check=True)

        filtered, filter_log = run_cli(cli, 'filter', in_wav, os.path.join(work, 'filter.wav'), bits)
        dropped, _ = run_cli(cli, 'drop', in_wav, os.path.join(work, 'drop.wav'), bits)
        sox_out, sox_rate, sox_bits = read_wav(sox_wav)
        assert sox_rate == RATE // 2 and sox_bits == bits, (sox_rate, sox_bits)

        expected_frames = (len(samples) + 1) // 2
        assert len(filtered) == expected_frames, (len(filtered), expected_frames)
        assert len(dropped) == expected_frames, (len(dropped), expected_frames)
        assert filter_log == '', filter_log  # nothing clipped, nothing wrong

        failures = []
        print(f'{bits}-bit input; levels in dBFS over the middle second, per channel')
        print(f'{"":>8} {"ch":>2} {"1 kHz":>10} {"vs input":>9} {"at 8 kHz":>9} {"noise median":>13} {"noise max":>10}')
        for ch in range(2):
            in_pass = measure(source[:, ch], RATE)[0]
            rows = {}
            for name, out in (('filter', filtered), ('drop', dropped), ('sox', sox_out)):
                level, alias, floor, ceiling = measure(out[:, ch], RATE // 2)
                rows[name] = (abs(level - in_pass), alias, ceiling)
                print(f'{name:>8} {ch:>2} {level:10.5f} {level - in_pass:9.5f} {alias:9.2f} {floor:13.2f} {ceiling:10.2f}')

            deviation, alias, ceiling = rows['filter']
            alias_bound = -120.0 if bits == 24 else -90.0
            if deviation > 0.05:
                failures.append(f'channel {ch}: the filter moves 1 kHz by {deviation:.4f} dB (at most 0.05)')
            if alias > alias_bound:
                failures.append(f'channel {ch}: the filter leaves the alias at {alias:.1f} dBFS (at most {alias_bound})')
            drop_alias = rows['drop'][1]
            if abs(drop_alias - db(TONE_AMPLITUDE)) > 0.5:
                failures.append(f'channel {ch}: frame dropping leaves the alias at {drop_alias:.2f} dBFS, '
                                f'not about {db(TONE_AMPLITUDE):.2f}')
            sox_deviation, sox_alias, _ = rows['sox']
            # Against sox, the two are compared as far as the measurement can
            # tell them apart: in the passband, 0.001 dB is more than the
            # dither moves the reading; at 8 kHz, a reading no higher than the
            # highest of the noise bins around it is noise, whatever sox's
            # own reading came to.
            if deviation > sox_deviation + 0.001:
                failures.append(f'channel {ch}: 1 kHz moves {deviation:.5f} dB here, {sox_deviation:.5f} dB in sox')
            if alias > max(sox_alias, ceiling):
                failures.append(f'channel {ch}: {alias:.1f} dBFS at 8 kHz here, above its noise ({ceiling:.1f}) '
                                f'and above sox ({sox_alias:.1f})')
        for f in failures:
            print('FAIL', f)
        return 1 if failures else 0
    finally:
        shutil.rmtree(work)


if __name__ == '__main__':
    sys.exit(main())
