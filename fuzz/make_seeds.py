#!/usr/bin/env python3
"""Writes the hand-built seed files of the fuzz corpus, byte by byte, into the
folder named on the command line (build-fuzz/seeds by default). Each one is a
header shape that the walk treats in its own way; the fuzzer mutates from
there. fuzz/corpus holds those of them that a merge kept, with the peer files
and the smallest files the fuzzer found. A file ending in a 2-byte count and "PAD!" is grown by the target to
several blocks (see wav_fuzz.cpp)."""

import os
import struct
import sys


def tag(s):
    return s.encode("ascii")


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def fmt_record(channels, rate, bits, block=None, tag_value=1):
    if block is None:
        block = channels * (bits // 8)
    return u16(tag_value) + u16(channels) + u32(rate) + u32(rate * block) + u16(block) + u16(bits)


def samples(n, seed=1):
    out = bytearray()
    x = seed * 2654435761 + 1
    for _ in range(n):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out.append((x >> 7) & 0xFF)
    return bytes(out)


def chunk(name, body, declared=None):
    return tag(name) + u32(len(body) if declared is None else declared) + body


def riff(body, declared=None):
    return tag("RIFF") + u32(4 + len(body) if declared is None else declared) + tag("WAVE") + body


def canonical(channels, rate, bits, data):
    return riff(chunk("fmt ", fmt_record(channels, rate, bits)) + chunk("data", data))


def fnv1a(data):
    h = 2166136261
    for b in data:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h


def pad(file_bytes, k):
    return file_bytes + u16(k) + tag("PAD!")


def extensible(channels, rate, bits):
    block = channels * (bits // 8)
    guid_pcm = bytes.fromhex("0100000000001000800000aa00389b71")
    return (u16(0xFFFE) + u16(channels) + u32(rate) + u32(rate * block) + u16(block) + u16(bits) + u16(22) +
            u16(bits) + u32(3 if channels == 2 else 4) + guid_pcm)


def seeds():
    s16 = samples(256, 1)  # 64 stereo 16-bit frames
    s24 = samples(240, 2)  # 40 stereo 24-bit frames
    yield "canonical_s16_stereo", canonical(2, 44100, 16, s16)
    yield "canonical_s24_stereo", canonical(2, 48000, 24, s24)
    yield "canonical_s24_mono_odd_tail", canonical(1, 8000, 24, samples(100, 3))
    yield "fmt18_cbsize", riff(chunk("fmt ", fmt_record(1, 22050, 24) + u16(0)) + chunk("data", samples(96, 4)))
    yield "fmt40_extensible", riff(chunk("fmt ", extensible(2, 96000, 24)) + chunk("data", s24))
    yield "fmt14_no_bits", riff(chunk("fmt ", fmt_record(2, 44100, 16)[:14]) + chunk("data", s16))
    yield "fmt_negative_size", riff(chunk("fmt ", fmt_record(2, 44100, 16), declared=0xFFFFFFF0) + chunk("data", s16))
    yield "fact_then_data", riff(chunk("fmt ", fmt_record(2, 44100, 16)) + chunk("fact", u32(64)) + chunk("data", s16))
    yield "fact_size8_then_data", riff(chunk("fmt ", fmt_record(1, 44100, 16)) + chunk("fact", u32(128) + u32(0)) +
                                       chunk("data", s16))
    yield "fact_then_list", riff(chunk("fmt ", fmt_record(2, 44100, 24)) + chunk("fact", u32(40)) +
                                 chunk("LIST", tag("INFO") + chunk("ISFT", b"Lavf\x00\x00")) + chunk("data", s24))
    # One bit flipped in a chunk's id (its size as well in the "_and_size" ones): passed by its size, and a
    # "data" in a bext description passed over is no data chunk.
    flipped = b"\xccIST"
    yield "fact_then_damaged_id", riff(chunk("fmt ", fmt_record(2, 48000, 24)) + chunk("fact", u32(2)) + flipped +
                                       u32(8) + tag("INFOdata") + chunk("data", bytes(range(1, 13))))
    yield "fact_then_damaged_id_and_size", riff(chunk("fmt ", fmt_record(2, 48000, 24)) + chunk("fact", u32(2)) +
                                                flipped + u32(0x7FFFFFF0) + tag("INFO") +
                                                chunk("data", bytes(range(1, 13))))
    bext = chunk("bext", tag("Session metadataabcd"))
    yield "bext_saying_data_then_damaged_id", riff(chunk("fmt ", fmt_record(2, 48000, 24)) + bext + b"LI\xd3T" +
                                                   u32(4) + tag("INFO") + chunk("data", bytes(range(1, 13))))
    yield "bext_saying_data_then_damaged_id_and_size", riff(chunk("fmt ", fmt_record(2, 48000, 24)) + bext +
                                                            b"LI\xd3T" + u32(0x7FFFFFF0) + tag("INFO") +
                                                            chunk("data", bytes(range(1, 13))))
    yield "list_before_data", riff(chunk("fmt ", fmt_record(2, 44100, 16)) +
                                   chunk("LIST", tag("INFO") + chunk("ISFT", b"Lavf58.76.100\x00")) + chunk("data", s16))
    yield "list_holds_data_word", riff(chunk("fmt ", fmt_record(2, 44100, 16)) + chunk("LIST", tag("INFO") + b"xdatay") +
                                       chunk("data", s16))
    # Chunks whose bodies spell an id, or are longer than the scan's bound:
    # the walk goes by their sizes.
    yield "cue_names_data", riff(chunk("fmt ", fmt_record(2, 48000, 24)) +
                                 chunk("cue ", u32(1) + u32(1) + u32(0) + tag("data") + u32(0) * 3) + chunk("data", s24))
    yield "list_then_bext_saying_data", riff(chunk("fmt ", fmt_record(2, 48000, 24)) + chunk("LIST", tag("INFO")) +
                                             chunk("bext", b"Scene data\x00") + b"\x00" + chunk("data", s24))
    yield "fact_list_data", riff(chunk("fmt ", extensible(2, 48000, 24)) + chunk("fact", u32(40)) +
                                 chunk("LIST", tag("INFO") + tag("data")) + chunk("data", s24))
    yield "long_junk_before_data", riff(chunk("fmt ", fmt_record(2, 44100, 16)) + chunk("JUNK", bytes(33000)) +
                                        chunk("data", s16))
    yield "long_junk_spelling_fmt", riff(chunk("JUNK", chunk("fmt ", fmt_record(1, 8000, 16)) + bytes(33000)) +
                                         chunk("fmt ", fmt_record(2, 44100, 16)) + chunk("data", s16))
    yield "junk_before_fmt", riff(chunk("JUNK", bytes(28)) + chunk("fmt ", fmt_record(2, 48000, 24)) + chunk("data", s24))
    yield "data_then_trailing_list", canonical(2, 44100, 16, s16) + chunk("LIST", tag("INFO") + chunk("IART", b"me\x00\x00"))
    yield "data_size_all_ones", riff(chunk("fmt ", fmt_record(2, 44100, 16)) + chunk("data", s16, declared=0xFFFFFFFF))
    yield "data_size_zero", riff(chunk("fmt ", fmt_record(2, 44100, 16)) + chunk("data", s16, declared=0))
    yield "data_empty", canonical(2, 44100, 24, b"")
    yield "truncated_in_fmt", canonical(2, 44100, 16, s16)[:30]
    yield "truncated_in_data_size", canonical(2, 44100, 16, s16)[:42]
    yield "unsupported_block", riff(chunk("fmt ", fmt_record(2, 44100, 24, block=8)) + chunk("data", s16))
    yield "no_riff_words", bytes(12) + chunk("fmt ", fmt_record(1, 8000, 16)) + chunk("data", s16)
    yield "empty", b""
    # Frame sizes that take their own paths through the transforms.
    yield "s16_3ch", canonical(3, 32000, 16, samples(6 * 40, 8))
    yield "s24_4ch", canonical(4, 48000, 24, samples(12 * 40, 9))
    yield "s24_6ch_extensible", riff(chunk("fmt ", extensible(6, 48000, 24)) + chunk("data", samples(18 * 30, 10)))
    yield "s16_8ch", canonical(8, 48000, 16, samples(16 * 30, 11))
    # Several blocks each: the file grows by k * 4096 bytes, which its data
    # chunk declares (or leaves open with 0), so the run converts them all.
    yield "pad_s16_stereo_blocks", pad(riff(chunk("fmt ", fmt_record(2, 44100, 16)) +
                                            chunk("data", s16, declared=len(s16) + 64 * 4096)), 64)
    # Mono 24-bit: an odd number of frames fills a block, so the half-rate
    # parity must run on across blocks.
    yield "pad_s24_mono_blocks", pad(riff(chunk("fmt ", fmt_record(1, 44100, 24)) +
                                          chunk("data", samples(99, 5), declared=99 + 100 * 4096)), 100)
    yield "pad_fact_s24_stereo", pad(riff(chunk("fmt ", fmt_record(2, 48000, 24)) + chunk("fact", u32(40)) +
                                          chunk("data", s24, declared=0)), 80)
    # Layouts the memory target's reader holds the walk to: an odd-sized
    # "fmt " body and its pad byte; a "data" chunk of size 0 followed by
    # chunks (a LIST, a second "data" with the samples), or by samples alone.
    s16_48 = samples(48, 12)
    yield "fmt17_pad", riff(chunk("fmt ", fmt_record(2, 44100, 16) + b"\0", declared=17) + b"\0" +
                            chunk("data", s16_48))
    yield "data0_list_data", riff(chunk("fmt ", fmt_record(2, 44100, 16)) + chunk("data", b"") +
                                  chunk("LIST", tag("INFO") + chunk("ISFT", b"abcd\0\0")) + chunk("data", s16_48))
    yield "data0_data", riff(chunk("fmt ", fmt_record(2, 48000, 24)) + chunk("data", b"") + chunk("data", s16_48))
    yield "data0_to_end", riff(chunk("fmt ", fmt_record(2, 44100, 16)) + chunk("data", b"") + s16_48)
    # A cue point and a smpl loop on the last of four frames, kept in a
    # half-rate run: scaled (3 to 1.5, rounded to 2), they must still name
    # one of the output's two frames. wav_mem_fuzz picks the mode and the keeping of the chunks by
    # a hash of the bytes; the cue point's name is chosen to pick both.
    for name in range(1, 1 << 16):
        cue = chunk("cue ", u32(1) + u32(name) + u32(3) + tag("data") + u32(0) + u32(0) + u32(3))
        smpl = chunk("smpl", u32(0) * 7 + u32(1) + u32(0) + u32(0) + u32(0) + u32(3) + u32(3) + u32(0) + u32(0))
        f = riff(chunk("fmt ", fmt_record(2, 44100, 16)) + cue + smpl + chunk("data", samples(16, 13)))
        if fnv1a(f) % 4 == 2 and (fnv1a(f) >> 8) % 2 == 0:
            break
    yield "cue_smpl_on_last_frame_half", f
    # No "fmt " within the scan's bound: the walk fails.
    yield "pad_no_fmt_in_bound", pad(riff(chunk("JUNK", samples(64, 6))), 9)
    # A chunk longer than the scan's bound before the data: no " find <data>".
    yield "pad_long_chunk_before_data", pad(riff(chunk("fmt ", fmt_record(2, 44100, 16)) + chunk("LIST", samples(64, 7),
                                                                                              declared=40000)), 9)
    # RF64 and BW64: the ds64 chunk first holds the data size that the data
    # chunk's 0xFFFFFFFF stands for; chunks follow the samples it counts.
    def u64(v):
        return u32(v & 0xFFFFFFFF) + u32(v >> 32)

    def long_form(form, data_size):
        ds64 = chunk("ds64", u64(0) + u64(data_size) + u64(data_size // 4) + u32(0))
        body = tag("WAVE") + ds64 + chunk("fmt ", fmt_record(2, 44100, 16)) + chunk("data", s16, declared=0xFFFFFFFF)
        return tag(form) + u32(0xFFFFFFFF) + body + chunk("LIST", tag("INFO") + chunk("ICMT", b"abc\0"))

    yield "rf64_ds64_then_list", long_form("RF64", len(s16))
    yield "bw64_ds64_unknown_sizes", long_form("BW64", (1 << 64) - 1)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build-fuzz", "seeds")
    os.makedirs(out, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(out, "seed_" + name + ".wav"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
