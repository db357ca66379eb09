#!/usr/bin/python3
"""The Windows command line under Wine, held to the Linux one on the same inputs.

    compare_cli.py --windows-exe build-win/cli/wavwiden-cli.exe \
                   --linux-cmd build/cli/wavwiden-cli

Every case runs both programs on the same files, in two folders laid out
alike, and compares what they did: the bytes of each output (cmp), the exit
status, and where it says so the lines on stderr. Inputs are made by sox and
ffmpeg. One Wine prefix serves the whole run: made new in a temporary folder,
with no DISPLAY for any Wine process, and its server ended at the end.

--windows-cmd "CMD" runs CMD (split at spaces) instead of Wine, e.g. the Linux
program itself, which proves the harness without a Windows build;
--no-windows-paths then skips the cases that give Windows names (Z:\\...).
Prints one line per case, PASS or FAIL and its name; exits 1 on any failure.
"""

import argparse
import filecmp
import os
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # nothing written into the source tree

RUN_TIMEOUT = 120


class Failure(Exception):
    pass


# --- the two programs


class Side:
    """One program and the folder its runs start in."""

    def __init__(self, name, argv, root, env):
        self.name = name
        self.argv = argv
        self.root = root
        self.env = env
        os.makedirs(root)

    def folder(self, case):
        path = os.path.join(self.root, case)
        os.makedirs(path, exist_ok=True)
        return path

    def run(self, cwd, args, stdin=subprocess.DEVNULL):
        p = subprocess.run(self.argv + args, cwd=cwd, env=self.env, stdin=stdin, capture_output=True,
                           timeout=RUN_TIMEOUT)
        return p.returncode, p.stdout, p.stderr

    def run_piped(self, cwd, args, source, target):
        """cat SOURCE | program ARGS | cat > TARGET: both ends are pipes."""
        with open(target, "wb") as out:
            cat_in = subprocess.Popen(["cat", source], stdout=subprocess.PIPE)
            prog = subprocess.Popen(self.argv + args, cwd=cwd, env=self.env, stdin=cat_in.stdout,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            cat_out = subprocess.Popen(["cat"], stdin=prog.stdout, stdout=out)
            cat_in.stdout.close()
            prog.stdout.close()
            try:
                _, err = prog.communicate(timeout=RUN_TIMEOUT)
                cat_out.wait(timeout=RUN_TIMEOUT)
            finally:
                for p in (cat_in, prog, cat_out):
                    if p.poll() is None:
                        p.kill()
                        p.wait()
        return prog.returncode, err


def text(stderr):
    """stderr as text lines. A Windows console program may end its lines
    with CR LF: the same line either way."""
    return stderr.decode("utf-8", "replace").replace("\r\n", "\n")


def same_run(lin, win, what, compare_stderr=True):
    """lin and win are (status, stderr) of the two programs."""
    if lin[0] != win[0]:
        raise Failure(f"{what}: exit status {win[0]} on Windows, {lin[0]} on Linux; "
                      f"stderr: {text(win[1])!r} / {text(lin[1])!r}")
    # A path the program made (a file found in a folder) may join its
    # parts with either separator on Windows: the same line.
    if compare_stderr and text(lin[1]) != text(win[1]).replace("\\", "/"):
        raise Failure(f"{what}: stderr differs: Windows {text(win[1])!r}, Linux {text(lin[1])!r}")


def same_file(lin_path, win_path, what):
    have_lin, have_win = os.path.exists(lin_path), os.path.exists(win_path)
    if have_lin != have_win:
        raise Failure(f"{what}: output {'only on Linux' if have_lin else 'only on Windows'}")
    if have_lin and not filecmp.cmp(lin_path, win_path, shallow=False):
        raise Failure(f"{what}: outputs differ ({os.path.getsize(win_path)} bytes on Windows, "
                      f"{os.path.getsize(lin_path)} on Linux; first difference at byte "
                      f"{first_difference(lin_path, win_path)})")


def first_difference(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        x, y = fa.read(), fb.read()
    for i, (p, q) in enumerate(zip(x, y)):
        if p != q:
            return i
    return min(len(x), len(y))


def tree(root):
    """Every file below root, by its path from root."""
    found = set()
    for folder, _, files in os.walk(root):
        for f in files:
            found.add(os.path.relpath(os.path.join(folder, f), root))
    return found


def parts(folder):
    return sorted(f for f in os.listdir(folder) if f.endswith(".part"))


# --- inputs, made by sox and ffmpeg


def sox(*args):
    subprocess.run(["sox", "-D", "-R", *args], check=True)


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], check=True)


def make_inputs(folder):
    """Name -> path. Odd frame counts throughout (the 24-bit mono one has an
    odd data size, so a pad byte follows it); noise so that every byte of a
    sample varies."""
    os.makedirs(folder)
    inputs = {}

    def at(name):
        inputs[name] = os.path.join(folder, name)
        return inputs[name]

    # 16-bit mono at 44.1 kHz, plain PCM.
    sox("-n", "-r", "44100", "-c", "1", "-b", "16", "-e", "signed-integer", at("m16_44k.wav"),
        "synth", "30871s", "sine", "441", "whitenoise", "vol", "0.7")
    # 24-bit stereo at 48 kHz: sox writes WAVE_FORMAT_EXTENSIBLE with a fact chunk.
    sox("-n", "-r", "48000", "-c", "2", "-b", "24", "-e", "signed-integer", at("s24_48k_ext.wav"),
        "synth", "24001s", "sine", "1000", "whitenoise", "vol", "0.9")
    # 24-bit in 6 channels at 96 kHz by ffmpeg: extensible, with a LIST INFO chunk.
    ffmpeg("-f", "lavfi", "-i", "anoisesrc=r=96000:a=0.5:s=7", "-af", "atrim=end_sample=19201",
           "-ac", "6", "-c:a", "pcm_s24le", "-metadata", "title=Take 6", "-metadata", "artist=wavwiden",
           at("c6_96k_list.wav"))
    # 16-bit stereo at 96 kHz by ffmpeg with LIST INFO tags, from sox's tone.
    tone = os.path.join(folder, "tone.tmp.wav")
    sox("-n", "-r", "96000", "-c", "2", "-b", "16", tone, "synth", "9601s", "sine", "3000", "sine", "300")
    ffmpeg("-i", tone, "-c:a", "pcm_s16le", "-metadata", "comment=cue here", "-metadata", "title=曲",
           at("s16_96k_list.wav"))
    os.remove(tone)
    # 24-bit mono, odd data size (3 * 4411 bytes): the pad byte after it.
    sox("-n", "-r", "44100", "-c", "1", "-b", "24", "-e", "signed-integer", "-t", "wavpcm",
        at("m24_44k_odd.wav"), "synth", "4411s", "whitenoise", "vol", "0.5")
    for maker, rate, bits, channels, extra in PEER_CORPUS:
        make_peer_input(at(f"peer_{maker}_{rate}_{bits}_{channels}{'_' + extra if extra else ''}.wav"),
                        maker, rate, bits, channels, extra)
    return inputs


# The corpus of the peer tests (tests/peers/peers_test.cpp), made the same
# way: each maker's rates, widths and channel counts, ffmpeg's files with and
# without their LIST INFO chunk, and one with a LIST chunk after the samples
# (cut one byte short, as the peer test's is), all of an odd frame count.
PEER_CORPUS = [
    ("sox", 8000, 16, 1, ""), ("sox", 44100, 16, 2, ""), ("sox", 48000, 24, 2, ""), ("sox", 96000, 24, 1, ""),
    ("sox", 48000, 16, 6, ""), ("sox", 44100, 24, 6, ""), ("sox", 44100, 24, 2, "trailing_list"),
    ("ffmpeg", 8000, 16, 1, ""), ("ffmpeg", 44100, 16, 2, "bitexact"), ("ffmpeg", 48000, 24, 2, ""),
    ("ffmpeg", 96000, 24, 2, "bitexact"), ("ffmpeg", 96000, 16, 6, ""), ("ffmpeg", 48000, 24, 6, "bitexact"),
    ("ffmpeg", 44100, 24, 1, ""),
]


def make_peer_input(path, maker, rate, bits, channels, extra):
    frames = (650000 // (channels * bits // 8)) | 1
    if maker == "sox":
        tones = [("sine", "440"), ("sine", "660"), ("square", "220"), ("sawtooth", "330"), ("triangle", "550"),
                 ("sine", "50")]
        length = f"{frames}s"
        args = ["-r", str(rate), "-c", str(channels), "-n", "-b", str(bits), path, "synth", length]
        for kind, freq in tones[:channels]:
            args += [kind, freq]
        sox(*args, "synth", length, "whitenoise", "mix")
    else:
        exprs = ["0.8*sin(2*PI*440*t)+0.2*(2*random(0)-1)", "0.8*sin(2*PI*660*t)+0.2*(2*random(1)-1)",
                 "sin(2*PI*220*t)", "0.5*(2*random(2)-1)", "0.9*sin(2*PI*550*t)", "-1+0*t"]
        source = "aevalsrc=exprs=" + "|".join(exprs[:channels]) + f":s={rate}"
        args = ["-f", "lavfi", "-i", source, "-af", f"atrim=end_sample={frames}",
                "-c:a", "pcm_s24le" if bits == 24 else "pcm_s16le"]
        if extra == "bitexact":
            args += ["-fflags", "+bitexact"]
        ffmpeg(*args, path)
    if extra == "trailing_list":
        with open(path, "rb") as f:
            data = bytearray(f.read())
        data += b"LIST" + struct.pack("<I", 16) + b"INFO" + b"ICMT" + struct.pack("<I", 4) + b"abc"
        data[4:8] = struct.pack("<I", len(data) - 8)
        with open(path, "wb") as f:
            f.write(data)


def data_offset(data):
    """Where the samples of a WAV file's bytes start (after "data" and its size)."""
    at = 12
    while at + 8 <= len(data):
        size = struct.unpack_from("<I", data, at + 4)[0]
        if data[at:at + 4] == b"data":
            return at + 8
        at += 8 + size + (size & 1)
    raise Failure("no data chunk in the input")


class StepFeeder(threading.Thread):
    """Feeds a WAV file to the program's stdin in step with its output: the
    header and the first fast_bytes at once, then 600 bytes more each time
    the output (converted(frames) tells) holds every whole frame sent so far,
    until paused; the pipe then stays open, silent, until done. The program
    thereby always has something to wait for, however fast it is, and the
    test knows when it has read all that came."""

    def __init__(self, source, pipe, converted, frame_bytes, fast_bytes):
        super().__init__()
        with open(source, "rb") as f:
            self.data = f.read()
        self.pipe, self.converted, self.frame_bytes = pipe, converted, frame_bytes
        self.samples_at = data_offset(self.data)
        self.fast_bytes = fast_bytes
        self.sent = 0
        self.pause, self.done, self.paused = threading.Event(), threading.Event(), threading.Event()

    def all_converted(self):
        return self.converted((self.sent - self.samples_at) // self.frame_bytes)

    def run(self):
        try:
            self._send(self.samples_at + self.fast_bytes)
            while not self.pause.is_set() and not self.done.is_set() and self.sent < len(self.data):
                if self.all_converted():
                    self._send(self.sent + 600)
                else:
                    self.done.wait(0.01)
            self.paused.set()
            self.done.wait()
        except (BrokenPipeError, ValueError):
            pass
        finally:
            self.paused.set()
            try:
                self.pipe.close()
            except BrokenPipeError:
                pass

    def _send(self, end):
        self.pipe.write(self.data[self.sent:end])
        self.pipe.flush()
        self.sent = min(end, len(self.data))


def check_whole_frames(path):
    """A WAV file a reader takes: RIFF size, one fmt and one data chunk whose
    size is whole frames and is the bytes that follow; sox reads it."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise Failure(f"{path}: no RIFF/WAVE header")
    if struct.unpack_from("<I", data, 4)[0] != len(data) - 8:
        raise Failure(f"{path}: RIFF size {struct.unpack_from('<I', data, 4)[0]}, file {len(data)} bytes")
    at, block_align, data_size = 12, None, None
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if cid == b"fmt ":
            block_align = struct.unpack_from("<H", data, at + 8 + 12)[0]
        elif cid == b"data":
            data_size = size
            if at + 8 + size != len(data):
                raise Failure(f"{path}: data size {size}, {len(data) - at - 8} bytes follow")
            break
        at += 8 + size + (size & 1)
    if block_align is None or data_size is None:
        raise Failure(f"{path}: no fmt or no data chunk")
    if data_size == 0 or data_size % block_align:
        raise Failure(f"{path}: {data_size} data bytes, frames of {block_align}")
    subprocess.run(["sox", "--i", path], check=True, capture_output=True)
    return data_size // block_align


# --- the cases


MODES = {
    "default": [],
    "s32": ["--s32"],
    "half": ["--half"],
    "half-filter": ["--half=filter"],
    "rate-48000": ["--rate", "48000"],
    "channels-2": ["--channels", "2"],
    "map-2,1": ["--map", "2,1"],
    "keep-metadata": ["--keep-metadata"],
}


class Harness:
    def __init__(self, lin, win, inputs, windows_paths):
        self.lin, self.win = lin, win
        self.inputs = inputs
        self.windows_paths = windows_paths
        self.failed = 0
        self.passed = 0

    def case(self, name, body):
        start = time.monotonic()
        try:
            body(name)
        except Failure as e:
            self.failed += 1
            print(f"FAIL {name} ({time.monotonic() - start:.1f} s): {e}", flush=True)
        except subprocess.TimeoutExpired as e:
            self.failed += 1
            print(f"FAIL {name}: no end after {e.timeout} s: {e.cmd}", flush=True)
        except (OSError, subprocess.CalledProcessError) as e:
            self.failed += 1
            print(f"FAIL {name} ({time.monotonic() - start:.1f} s): {e}", flush=True)
        else:
            self.passed += 1
            print(f"PASS {name} ({time.monotonic() - start:.1f} s)", flush=True)

    def both(self, case, prepare=None):
        """The case's folder on each side, each holding a copy of the inputs."""
        folders = []
        for side in (self.lin, self.win):
            folder = side.folder(case)
            for name, path in self.inputs.items():
                shutil.copyfile(path, os.path.join(folder, name))
            if prepare:
                prepare(folder)
            folders.append(folder)
        return folders

    # (a) every mode, by file and through pipes
    def modes(self):
        for mode, args in MODES.items():
            def by_file(case, args=args):
                lf, wf = self.both(case)
                for name in self.inputs:
                    out = name[:-4] + ".out.wav"
                    lin = self.lin.run(lf, ["-q", *args, name, "-o", out])
                    win = self.win.run(wf, ["-q", *args, name, "-o", out])
                    same_run(lin[0::2], win[0::2], name)
                    same_file(os.path.join(lf, out), os.path.join(wf, out), name)
                    if lin[0] == 0 and parts(wf):
                        raise Failure(f"{name}: temporaries left: {parts(wf)}")

            def piped(case, args=args):
                lf, wf = self.both(case)
                for name in self.inputs:
                    out = name[:-4] + ".out.wav"
                    lin = self.lin.run_piped(lf, ["-q", *args, "-", "-o", "-"], os.path.join(lf, name),
                                             os.path.join(lf, out))
                    win = self.win.run_piped(wf, ["-q", *args, "-", "-o", "-"], os.path.join(wf, name),
                                             os.path.join(wf, out))
                    same_run(lin, win, name)
                    same_file(os.path.join(lf, out), os.path.join(wf, out), name)

            self.case(f"mode {mode}, by file", by_file)
            self.case(f"mode {mode}, through pipes", piped)

        def to_redirected_file(case):
            # stdout a file the shell opened rather than a pipe.
            lf, wf = self.both(case)
            name = "s24_48k_ext.wav"
            for args in ([], ["--half=filter"]):
                for side, folder in ((self.lin, lf), (self.win, wf)):
                    with open(os.path.join(folder, name), "rb") as src, \
                            open(os.path.join(folder, "out.wav"), "wb") as dst:
                        p = subprocess.run(side.argv + ["-q", *args, "-", "-o", "-"], cwd=folder, env=side.env,
                                           stdin=src, stdout=dst, stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
                    if p.returncode != 0:
                        raise Failure(f"{side.name} {args}: exit status {p.returncode}: {text(p.stderr)!r}")
                same_file(os.path.join(lf, "out.wav"), os.path.join(wf, "out.wav"), f"{args}")

        self.case("stdin and stdout redirected to files", to_redirected_file)

    # (b) a folder with a Japanese name, converted with --out-dir
    def japanese_folder(self):
        def body(case):
            def prepare(folder):
                src = os.path.join(folder, "日本語のフォルダ")
                os.makedirs(os.path.join(src, "サブ フォルダ"))
                shutil.copyfile(self.inputs["s24_48k_ext.wav"], os.path.join(src, "録音 1.wav"))
                shutil.copyfile(self.inputs["m16_44k.wav"], os.path.join(src, "サブ フォルダ", "テイク２.WAV"))
                shutil.copyfile(self.inputs["c6_96k_list.wav"], os.path.join(src, "サブ フォルダ", "plain.wav"))

            lf, wf = self.both(case, prepare)
            for args in (["--s32"], ["--half=filter"]):
                out = "出力" + args[0].replace("-", "_")
                lin = self.lin.run(lf, ["-q", *args, "--out-dir", out, "日本語のフォルダ"])
                win = self.win.run(wf, ["-q", *args, "--out-dir", out, "日本語のフォルダ"])
                same_run(lin[0::2], win[0::2], " ".join(args))
                names = tree(os.path.join(lf, out))
                if len(names) != 3:
                    raise Failure(f"Linux made {sorted(names)}")
                if tree(os.path.join(wf, out)) != names:
                    raise Failure(f"names: Windows {sorted(tree(os.path.join(wf, out)))}, Linux {sorted(names)}")
                for n in names:
                    same_file(os.path.join(lf, out, n), os.path.join(wf, out, n), n)

        self.case("Japanese folder names with --out-dir", body)

    # (c) --force replaces, its absence refuses
    def force(self):
        def body(case):
            junk = b"not to be touched\n" * 100

            def prepare(folder):
                with open(os.path.join(folder, "taken.wav"), "wb") as f:
                    f.write(junk)

            lf, wf = self.both(case, prepare)
            name = "s16_96k_list.wav"
            lin = self.lin.run(lf, ["-q", name, "-o", "taken.wav"])
            win = self.win.run(wf, ["-q", name, "-o", "taken.wav"])
            same_run(lin[0::2], win[0::2], "without --force")
            if lin[0] == 0:
                raise Failure("the Linux program replaced an output without --force")
            with open(os.path.join(wf, "taken.wav"), "rb") as f:
                if f.read() != junk:
                    raise Failure("without --force, the existing output was changed")
            if parts(wf):
                raise Failure(f"without --force, temporaries left: {parts(wf)}")
            for args in (["--force"], ["-f", "--half=filter"]):
                lin = self.lin.run(lf, ["-q", *args, name, "-o", "taken.wav"])
                win = self.win.run(wf, ["-q", *args, name, "-o", "taken.wav"])
                same_run(lin[0::2], win[0::2], " ".join(args))
                if lin[0] != 0:
                    raise Failure(f"{args}: the Linux program failed: {text(lin[2])!r}")
                same_file(os.path.join(lf, "taken.wav"), os.path.join(wf, "taken.wav"), " ".join(args))
                if parts(wf):
                    raise Failure(f"{args}: temporaries left: {parts(wf)}")

        self.case("--force replaces, without it the output is kept", body)

    # (d) backslashes and drive letters
    def windows_paths_case(self):
        def body(case):
            lf, wf = self.both(case, lambda folder: os.makedirs(os.path.join(folder, "sub dir")))
            z = "Z:" + wf.replace("/", "\\")
            runs = [
                # (Windows arguments, Linux arguments, outputs to compare)
                ([z + "\\s24_48k_ext.wav", "-o", z + "\\back.wav"],
                 ["s24_48k_ext.wav", "-o", "back.wav"], ["back.wav"]),
                (["Z:" + wf + "/m16_44k.wav", "-o", z + "/sub dir\\mixed.wav"],
                 ["m16_44k.wav", "-o", "sub dir/mixed.wav"], ["sub dir/mixed.wav"]),
                # The default name, made from a name that splits only at '\'.
                (["--s32", z + "\\c6_96k_list.wav"], ["--s32", "c6_96k_list.wav"], ["c6_96k_list_LE.wav"]),
                # A relative name with backslashes, and --out-dir by a drive-letter path.
                (["--half", "..\\" + case + "\\m24_44k_odd.wav", "--out-dir", z + "\\sub dir"],
                 ["--half", "m24_44k_odd.wav", "--out-dir", "sub dir"], ["sub dir/m24_44k_odd_HALF.wav"]),
            ]
            for win_args, lin_args, outs in runs:
                lin = self.lin.run(lf, ["-q", *lin_args])
                win = self.win.run(wf, ["-q", *win_args])
                if lin[0] != 0 or win[0] != 0:
                    raise Failure(f"{win_args}: exit status {win[0]} ({text(win[2])!r}), Linux {lin[0]}")
                for o in outs:
                    same_file(os.path.join(lf, o), os.path.join(wf, o), " ".join(win_args))

        if self.windows_paths:
            self.case("backslash and drive-letter paths", body)
        else:
            print("SKIP backslash and drive-letter paths (--no-windows-paths)", flush=True)

    # (e) the output is the input through a second name
    def hard_link(self):
        def body(case):
            lf, wf = self.both(case, lambda folder: os.link(os.path.join(folder, "m16_44k.wav"),
                                                            os.path.join(folder, "second name.wav")))
            with open(self.inputs["m16_44k.wav"], "rb") as f:
                original = f.read()
            for args in ([], ["--force"]):
                lin = self.lin.run(lf, ["-q", *args, "m16_44k.wav", "-o", "second name.wav"])
                win = self.win.run(wf, ["-q", *args, "m16_44k.wav", "-o", "second name.wav"])
                same_run(lin[0::2], win[0::2], " ".join(args) or "without --force")
                if lin[0] == 0:
                    raise Failure("the Linux program wrote over its input")
                with open(os.path.join(wf, "m16_44k.wav"), "rb") as f:
                    if f.read() != original:
                        raise Failure(f"{args}: the input changed")
                if parts(wf):
                    raise Failure(f"{args}: temporaries left: {parts(wf)}")

        self.case("the output is the input through a hard link", body)

    # (f) Ctrl-C on a slow input: while it still sends, and while the
    # program waits on a pipe that has gone silent
    def ctrl_c(self):
        def body(case, silent):
            for side in (self.lin, self.win):
                folder = side.folder(case)
                source = os.path.join(folder, "long.wav")
                sox("-n", "-r", "48000", "-c", "2", "-b", "24", "-e", "signed-integer", source, "synth", "10",
                    "sine", "440", "whitenoise", "vol", "0.5")
                # stderr to a file, not a pipe read by communicate(), which
                # would close the program's stdin: an end of the input then
                # races the signal.
                err_path = os.path.join(side.root, case + ".stderr")
                with open(err_path, "wb") as err_file:
                    prog = subprocess.Popen(side.argv + ["-q", "-", "-o", "out.wav"], cwd=folder, env=side.env,
                                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=err_file)

                def converted(frames, folder=folder):
                    written = [os.path.getsize(os.path.join(folder, p)) for p in parts(folder)]
                    return bool(written) and written[0] >= 46 + 8 * frames

                feeder = StepFeeder(source, prog.stdin, converted, 6, 96000)
                feeder.start()
                try:
                    # Ctrl-C once the program has written some of the input.
                    deadline = time.monotonic() + 60
                    while time.monotonic() < deadline and prog.poll() is None:
                        if converted(1000):
                            break
                        time.sleep(0.05)
                    else:
                        if prog.poll() is None:
                            raise Failure(f"{side.name}: nothing written after 60 s")
                    if silent:
                        feeder.pause.set()
                        # The program has read what came and waits.
                        if not feeder.paused.wait(60):
                            raise Failure(f"{side.name}: the feeder did not stop within 60 s")
                        deadline = time.monotonic() + 60
                        while not feeder.all_converted() and prog.poll() is None:
                            if time.monotonic() > deadline:
                                raise Failure(f"{side.name}: what was sent is not converted after 60 s")
                            time.sleep(0.05)
                    if prog.poll() is not None:
                        raise Failure(f"{side.name}: ended before Ctrl-C: {prog.returncode}")
                    prog.send_signal(signal.SIGINT)
                    try:
                        prog.wait(timeout=30)
                    except subprocess.TimeoutExpired:
                        raise Failure(f"{side.name}: still running 30 s after Ctrl-C")
                finally:
                    feeder.pause.set()
                    feeder.done.set()
                    if prog.poll() is None:
                        prog.kill()
                        prog.wait()
                    feeder.join()
                with open(err_path, "rb") as f:
                    err = f.read()
                if prog.returncode != 130:
                    raise Failure(f"{side.name}: exit status {prog.returncode}, not 130: {text(err)!r}")
                if os.path.exists(os.path.join(folder, "out.wav")):
                    raise Failure(f"{side.name}: a stopped run left a file under the output's name")
                kept = parts(folder)
                if len(kept) != 1:
                    raise Failure(f"{side.name}: temporaries {kept}")
                if kept[0] not in text(err):
                    raise Failure(f"{side.name}: stderr does not name {kept[0]}: {text(err)!r}")
                check_whole_frames(os.path.join(folder, kept[0]))

        self.case("Ctrl-C while a slow pipe sends: exit 130, whole frames kept",
                  lambda case: body(case, silent=False))
        name = "Ctrl-C while waiting on a silent pipe: exit 130, whole frames kept"
        if self.win.argv[0] == "wine":
            # Under Wine a Unix pipe (what this harness feeds) can be neither
            # looked into (PeekNamedPipe fails with ERROR_NOT_SUPPORTED) nor
            # have a waiting read cancelled (CancelIoEx, CancelSynchronousIo):
            # the program sees the stop when the pipe sends again or ends. On
            # Windows its wait looks at the pipe with PeekNamedPipe.
            print(f"SKIP {name}: not under Wine, whose Unix pipes cannot be peeked at", flush=True)
        else:
            self.case(name, lambda case: body(case, silent=True))

    # bad input: a clear error, the same as on Linux, and no output
    def bad_input(self):
        def body(case):
            def prepare(folder):
                with open(self.inputs["s24_48k_ext.wav"], "rb") as f:
                    head = f.read(30)
                with open(os.path.join(folder, "cut.wav"), "wb") as f:
                    f.write(head)  # cut inside the fmt chunk
                with open(os.path.join(folder, "text.wav"), "wb") as f:
                    f.write(b"This is a text file, not a recording.\n" * 20)
                subprocess.run(["sox", "-D", "-n", "-r", "8000", "-c", "1", "-t", "au",
                                os.path.join(folder, "sun.wav"), "synth", "800s", "sine", "300"], check=True)

            lf, wf = self.both(case, prepare)
            for name in ("cut.wav", "text.wav", "sun.wav"):
                for args in (["-o", "out.wav"], []):
                    lin = self.lin.run(lf, ["-q", name, *args])
                    win = self.win.run(wf, ["-q", name, *args])
                    same_run(lin[0::2], win[0::2], f"{name} {args}")
                    if lin[0] == 0 or not text(lin[2]).strip():
                        raise Failure(f"{name}: the Linux program took it: {lin[0]} {text(lin[2])!r}")
                    made = tree(wf) - set(self.inputs) - {"cut.wav", "text.wav", "sun.wav"}
                    if made:
                        raise Failure(f"{name} {args}: left {sorted(made)}")
            # The same through a pipe.
            for name in ("cut.wav", "text.wav"):
                lin = self.lin.run_piped(lf, ["-q", "-", "-o", "-"], os.path.join(lf, name), os.path.join(lf, "o"))
                win = self.win.run_piped(wf, ["-q", "-", "-o", "-"], os.path.join(wf, name), os.path.join(wf, "o"))
                same_run(lin, win, f"{name} through a pipe")
                if lin[0] == 0:
                    raise Failure(f"{name}: the Linux program took it through a pipe")
                same_file(os.path.join(lf, "o"), os.path.join(wf, "o"), f"{name} through a pipe")

        self.case("bad input: the same error, no output", body)

    # libsoxr as built for Windows computes what Debian's computes
    def soxr(self, wine, smoke_win, smoke_lin, root):
        def body(case):
            folder = os.path.join(root, case)
            os.makedirs(folder)
            lin_out, win_out = os.path.join(folder, "lin.f64"), os.path.join(folder, "win.f64")
            lin = subprocess.run([smoke_lin, lin_out], capture_output=True, timeout=RUN_TIMEOUT)
            win = subprocess.run(wine + [smoke_win, win_out], env=self.win.env, capture_output=True,
                                 timeout=RUN_TIMEOUT)
            if lin.returncode != 0 or win.returncode != 0:
                raise Failure(f"exit status {win.returncode} / {lin.returncode}: {text(win.stdout)!r}")
            # The frame counts (every line but the version, which names the library) agree ...
            lin_lines, win_lines = text(lin.stdout).splitlines(), text(win.stdout).splitlines()
            strip = [line.rsplit(", digest", 1)[0] for line in lin_lines[1:]]
            if strip != [line.rsplit(", digest", 1)[0] for line in win_lines[1:]]:
                raise Failure(f"Windows {win_lines}, Linux {lin_lines}")
            # ... and so do the samples, to the last bits that the two C
            # libraries' sin, cos, exp and log leave different in the filter's
            # design: far below the step of a 24-bit sample (2^-23).
            with open(lin_out, "rb") as f:
                a = f.read()
            with open(win_out, "rb") as f:
                b = f.read()
            if len(a) != len(b) or not a:
                raise Failure(f"{len(b)} bytes of samples on Windows, {len(a)} on Linux")
            xs, ys = struct.unpack(f"<{len(a) // 8}d", a), struct.unpack(f"<{len(b) // 8}d", b)
            worst = max(abs(x - y) for x, y in zip(xs, ys))
            differ = sum(x != y for x, y in zip(xs, ys))
            if worst > 1e-12:
                raise Failure(f"samples differ by up to {worst:g} ({differ} of {len(xs)})")
            print(f"     libsoxr: {differ} of {len(xs)} samples differ, by at most {worst:g}", flush=True)

        self.case("libsoxr under Wine computes Debian's libsoxr's samples", body)


# --- Wine


def wine_environment(prefix):
    env = dict(os.environ)
    env["WINEPREFIX"] = prefix
    env["WINEDEBUG"] = "-all"
    # No Mono or Gecko: a console program needs neither, and their installers
    # would ask with a window.
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    # Every Wine process of the run alike: none with a display.
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def make_prefix(env, log_path):
    """A new prefix, then a server that stays until the end (wineserver -k)
    with Wine's own services started: each program then starts in a tenth of
    a second, where one that starts them takes seconds. Their output goes to
    a file: a service started by a program whose stderr is a pipe keeps that
    pipe open, and whoever reads it to its end waits for ever."""
    with open(log_path, "ab") as log:
        def wine_run(argv):
            subprocess.run(argv, env=env, check=True, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                           timeout=300)

        start = time.monotonic()
        wine_run(["wineboot", "-i"])
        made = time.monotonic()
        wine_run(["wineserver", "-w"])
        waited = time.monotonic()
        wine_run(["wineserver", "-p"])
        wine_run(["wine", "cmd", "/c", "exit"])
        warm = time.monotonic()
    print(f"     Wine prefix: {made - start:.1f} s to make, {waited - made:.1f} s for wineserver -w, "
          f"{warm - waited:.1f} s to start its services", flush=True)


def command(line):
    """A command line split at spaces, its program made absolute when it is
    a path, since each run starts in a folder of its own."""
    argv = shlex.split(line)
    if "/" in argv[0]:
        argv[0] = os.path.abspath(argv[0])
    return argv


def main():
    # A run started in the background by a non-interactive shell (as CI may
    # start this) has SIGINT ignored, and both programs keep an ignored
    # SIGINT ignored, as a shell's background job expects: the Ctrl-C cases
    # would wait in vain. A handler of our own is reset to the default in
    # every program started from here.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    which = ap.add_mutually_exclusive_group(required=True)
    which.add_argument("--windows-exe", help="the Windows wavwiden-cli.exe, run under Wine")
    which.add_argument("--windows-cmd", help="a command run instead, without Wine (split at spaces)")
    ap.add_argument("--linux-cmd", required=True, help="the Linux wavwiden-cli")
    ap.add_argument("--no-windows-paths", action="store_true", help="skip the cases with Windows names")
    ap.add_argument("--soxr-smoke", nargs=2, metavar=("EXE", "LINUX"),
                    help="soxr_smoke built for Windows and for Linux: compared under Wine")
    ap.add_argument("--keep", action="store_true", help="keep the temporary folder")
    opts = ap.parse_args()

    tools = ["sox", "ffmpeg", "cat"] + (["wine", "wineboot", "wineserver"] if opts.windows_exe else [])
    for tool in tools:
        if shutil.which(tool) is None:
            sys.exit(f"compare_cli: {tool} is missing: run scripts/setup")

    base = dict(os.environ)
    # Both programs speak English and see UTF-8 file names (Wine maps them
    # to Windows names through the Unix locale's character set).
    for key in ("LANGUAGE", "LC_MESSAGES", "LANG"):
        base.pop(key, None)
    base["LC_ALL"] = "C.UTF-8"

    work = tempfile.mkdtemp(prefix="wavwiden-wine.")
    wine_env = None
    try:
        if opts.windows_exe:
            wine_env = wine_environment(os.path.join(work, "prefix"))
            wine_env["LC_ALL"] = base["LC_ALL"]
            for key in ("LANGUAGE", "LC_MESSAGES", "LANG"):
                wine_env.pop(key, None)
            make_prefix(wine_env, os.path.join(work, "wine.log"))
            win_argv = ["wine", os.path.abspath(opts.windows_exe)]
            win_env = wine_env
        else:
            win_argv = command(opts.windows_cmd)
            win_env = base
        inputs = make_inputs(os.path.join(work, "inputs"))
        lin = Side("Linux", command(opts.linux_cmd), os.path.join(work, "linux"), base)
        win = Side("Windows", win_argv, os.path.join(work, "windows"), win_env)
        h = Harness(lin, win, inputs, windows_paths=not opts.no_windows_paths)
        h.modes()
        h.japanese_folder()
        h.force()
        h.windows_paths_case()
        h.hard_link()
        h.ctrl_c()
        h.bad_input()
        if opts.soxr_smoke:
            if not opts.windows_exe:
                print("SKIP libsoxr under Wine (no Wine in this run)", flush=True)
            else:
                h.soxr(["wine"], os.path.abspath(opts.soxr_smoke[0]), os.path.abspath(opts.soxr_smoke[1]), work)
        print(f"{h.passed} passed, {h.failed} failed", flush=True)
        return 1 if h.failed else 0
    finally:
        if wine_env is not None:
            subprocess.run(["wineserver", "-k"], env=wine_env, capture_output=True)
        if opts.keep:
            print(f"kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
