#!/usr/bin/python3
"""The real wavwiden in a real X window, used as a person uses it.

    e2e_test.py WAVWIDEN CASE

Each case starts its own Xvfb and the built program, goes through the warning
box, the four buttons and Qt's real file dialogs, and checks the files on disk
against what sox makes of the input. The memo is read by copying its text out
of the window (Ctrl+A, Ctrl+C), as a person could.
"""

import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xwindow as xw  # noqa: E402
from xwindow import Failure  # noqa: E402

# --- files and what they must hold

def make_input(path, channels, bits, seconds=1.2, rate=48000):
    """A WAV file made by sox: a tone on the first channel, noise on the
    second, so that every byte of a sample matters."""
    subprocess.run(["sox", "-D", "-n", "-r", str(rate), "-c", str(channels), "-b", str(bits),
                    "-e", "signed-integer", path, "synth", str(seconds), "sine", "441", "whitenoise",
                    "vol", "0.5"], check=True)
    return path


def sox_info(path):
    def ask(flag):
        return int(subprocess.run(["sox", "--i", flag, path], check=True, capture_output=True).stdout)
    return ask("-r"), ask("-c"), ask("-b")


def sox_samples(path):
    """Every sample of the file as sox decodes it, at the top of a 32-bit word."""
    raw = subprocess.run(["sox", "-D", path, "-t", "raw", "-e", "signed-integer", "-b", "32", "-L", "-"],
                         check=True, capture_output=True).stdout
    return struct.unpack(f"<{len(raw) // 4}i", raw)


def wav_header(channels, rate, block_align, bits, avg, data_size):
    return (b"RIFF" + struct.pack("<I", data_size + 38) + b"WAVE" + b"fmt " +
            struct.pack("<IHHIIHHH", 18, 1, channels, rate, avg, block_align, bits, 0) +
            b"data" + struct.pack("<I", data_size))


def expected_widened(source, s32):
    """The S24_LE or S32_LE file that `source` must become."""
    rate, channels, _ = sox_info(source)
    samples = sox_samples(source)
    if s32:
        data = struct.pack(f"<{len(samples)}i", *samples)
    else:
        data = struct.pack(f"<{len(samples)}i", *(v >> 8 for v in samples))
    return wav_header(channels, rate, channels * 4, 32 if s32 else 24, rate * 4 * channels, len(data)) + data


def expected_half(source):
    """The half-rate file of a stereo input: every other frame, in the
    input's own sample format. (For stereo every full block holds an even
    number of frames, so dropping by block equals dropping along the stream.)"""
    rate, channels, bits = sox_info(source)
    assert channels == 2
    samples = sox_samples(source)
    width = bits // 8
    kept = [v for frame in range(0, len(samples) // channels, 2)
            for v in samples[frame * channels:(frame + 1) * channels]]
    data = b"".join(struct.pack("<i", v >> (32 - bits))[:width] for v in kept)
    half = rate // 2
    return wav_header(channels, half, channels * width, bits, half * width * channels, len(data)) + data


def read(path):
    with open(path, "rb") as f:
        return f.read()


def digest(path):
    return hashlib.sha256(read(path)).hexdigest()


def check_bytes(path, expected, what):
    got = read(path)
    if got == expected:
        return
    at = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
    raise Failure(f"{what}: {path} differs from the expected bytes at offset {at} "
                  f"(length {len(got)}, expected {len(expected)}); "
                  f"got {got[at:at + 8].hex()}, expected {expected[at:at + 8].hex()}")


def check_folder(folder, names):
    got = sorted(os.listdir(os.fsencode(folder)))
    want = sorted(n if isinstance(n, bytes) else os.fsencode(n) for n in names)
    if got != want:
        raise Failure(f"{folder} holds {got}, expected exactly {want}")


def check_status(status, how):
    if status != 0:
        raise Failure(f"after {how} wavwiden ended with status {status}, expected 0"
                      + (" (killed by a signal)" if status < 0 else ""))


def check_memo_has(lines, line, what):
    if line not in lines:
        raise Failure(f"{what}: the memo has no line {line!r}; it reads {lines!r}")


def check_no_question(s, what):
    if s.visible(xw.CONFIRM_TITLE):
        raise Failure(f"{what}: the box titled {xw.CONFIRM_TITLE!r} came up")


def convert(s, output):
    s.click(xw.BUTTON4)
    s.wait_converted(output)


# --- the cases

def case_convert_and_exit(program, work):
    """The whole workflow, ended with (4)."""
    source = make_input(os.path.join(work, "in.wav"), 2, 24)
    output = os.path.join(work, "out.wav")
    before = digest(source)
    with xw.Session(program) as s:
        s.start()
        s.choose_input(source)
        s.wait_memo("the summary of a stereo S24_3LE input",
                    lambda lines: lines[-3:] == ["データサイズは、24ビットです。 ", "blockサイズは、6ビットです。 ",
                                                 "チャンネル数は、2ビットです。 "])
        proposal = s.choose_output(output)
        if proposal != "in_LE.wav":
            raise Failure(f"the save dialog proposed {proposal!r}, expected 'in_LE.wav'")
        convert(s, output)
        lines = s.memo()
        check_memo_has(lines, output, "the chosen output name")
        check_memo_has(lines, "read_size0= 196608", "the conversion")
        check_bytes(output, expected_widened(source, s32=False), "S24_LE output")
        check_status(s.exit_with_button(), "(4)終了")
    check_folder(work, ["in.wav", "out.wav"])
    if digest(source) != before:
        raise Failure("the input changed")


def case_close_box(program, work):
    """The close boxes: of the warning box, which lets start-up go on as its
    OK does, and, after a mono S16_LE input was converted, of the window,
    which ends the program as (4) does."""
    source = make_input(os.path.join(work, "mono16.wav"), 1, 16, seconds=3.5, rate=44100)
    output = os.path.join(work, "mono24.wav")
    with xw.Session(program) as s:
        s.start(dismiss="close")
        s.choose_input(source)
        s.choose_output(output)
        convert(s, output)
        check_memo_has(s.memo(), "read_size0= 131072", "the conversion")
        check_bytes(output, expected_widened(source, s32=False), "S24_LE output of a 16-bit input")
        check_status(s.close_window(), "the close box")


def case_existing_output_yes(program, work):
    """An existing output: the question comes, Yes deletes it at once, and
    the conversion writes the file anew."""
    source = make_input(os.path.join(work, "in.wav"), 2, 24)
    output = os.path.join(work, "old.wav")
    with open(output, "wb") as f:
        f.write(b"an older file " * 40000)
    with xw.Session(program) as s:
        s.start()
        s.choose_input(source)
        s.choose_output(output)
        s.answer_confirm(yes=True)
        s.settle()
        if os.path.lexists(output):
            raise Failure("Yes did not delete the existing output before the conversion")
        convert(s, output)
        check_bytes(output, expected_widened(source, s32=False), "the rewritten output")
        check_status(s.exit_with_button(), "(4)終了")


def case_existing_output_no(program, work):
    """Declining the deletion keeps the file, and (3) stays disabled, also
    when an earlier output name had enabled it."""
    source = make_input(os.path.join(work, "in.wav"), 2, 24)
    first = os.path.join(work, "first.wav")
    keep = os.path.join(work, "keep.wav")
    with open(keep, "wb") as f:
        f.write(b"keep me " * 1000)
    kept = digest(keep)
    with xw.Session(program) as s:
        s.start()
        s.choose_input(source)
        s.choose_output(first)  # no such file: (3) is enabled now
        s.settle()
        check_no_question(s, "a new output name")
        s.choose_output(keep)
        s.answer_confirm(yes=False)
        s.click(xw.BUTTON4)
        lines = s.settle()
        if lines[-1] != keep:
            raise Failure(f"the memo should end with the declined name; it reads {lines[-4:]!r}")
        if digest(keep) != kept:
            raise Failure("the file the user chose to keep was changed")
        check_status(s.exit_with_button(), "(4)終了")
    check_folder(work, ["in.wav", "keep.wav"])


def case_japanese_names(program, work):
    """Folder, input and output names with blanks and Japanese characters,
    typed into the real dialogs, name exactly those files."""
    folder = os.path.join(work, "作業 フォルダ")
    os.mkdir(folder)
    source = make_input(os.path.join(folder, "録音 テスト.wav"), 2, 24)
    output = os.path.join(folder, "変換後 ファイル（２）.wav")
    with xw.Session(program) as s:
        s.start()
        s.choose_input(source)
        proposal = s.choose_output(output)
        if proposal != "録音 テスト_LE.wav":
            raise Failure(f"the save dialog proposed {proposal!r}, expected '録音 テスト_LE.wav'")
        convert(s, output)
        check_memo_has(s.memo(), output, "the chosen output name")
        check_bytes(output, expected_widened(source, s32=False), "the output under its Japanese name")
        check_status(s.exit_with_button(), "(4)終了")
    check_folder(folder, ["録音 テスト.wav", "変換後 ファイル（２）.wav"])


def case_invalid_utf8_name(program, work):
    """A name whose bytes are not UTF-8. Qt's dialog does not list it; typed
    as any UTF-8 program shows it (with replacement characters), it names
    another, absent file: the window must say so and open nothing else."""
    folder = os.path.join(work, "bytes")
    os.mkdir(folder)
    real = os.path.join(os.fsencode(folder), b"\xff\xfe.wav")
    make_input(os.fsdecode(real), 2, 24, seconds=0.2)
    before = digest(real)
    shown = os.path.join(folder, b"\xff\xfe.wav".decode("utf-8", "replace"))
    proposed = None
    with xw.Session(program) as s:
        s.start()
        s.choose_input(shown)
        lines = s.settle()
        if lines[-2:] == [shown, xw.CANNOT_OPEN_INPUT]:
            # A clear error; (2) stays disabled, so no output can follow.
            print("the window says it cannot open the name typed")
            s.click(xw.BUTTON2)
            s.settle()
            if s.visible(xw.SAVE_TITLE):
                raise Failure("(2) opened the save dialog after the input failed to open")
        else:
            # The other sound outcome: the file itself was opened. Then it must
            # convert into the name the save dialog proposes, next to it.
            print("the window opened the file with stray bytes")
            proposed = s.choose_output()
            output = os.path.join(os.fsencode(folder), os.fsencode(proposed))
            convert(s, output)
            check_bytes(output, expected_widened(os.fsdecode(real), s32=False),
                        "the output of the name with stray bytes")
        check_status(s.exit_with_button(), "(4)終了")
    if digest(real) != before:
        raise Failure("the input with stray bytes changed")
    check_folder(folder, [b"\xff\xfe.wav"] + ([b"\xff\xfe_LE.wav"] if proposed is not None else []))


def case_output_is_input(program, work):
    """The input itself, through a symbolic link, a hard link or its own
    name, is refused as the output: a line in the memo, no question, and (3)
    disabled, also when an earlier output name had enabled it."""
    source = make_input(os.path.join(work, "in.wav"), 2, 24)
    before = digest(source)
    symlink = os.path.join(work, "symlink.wav")
    hardlink = os.path.join(work, "hardlink.wav")
    fresh = os.path.join(work, "fresh.wav")
    os.symlink("in.wav", symlink)
    os.link(source, hardlink)
    with xw.Session(program) as s:
        s.start()
        s.choose_input(source)
        for link in (symlink, hardlink, source):
            s.choose_output(fresh)  # no such file: (3) is enabled now
            if s.settle()[-1] != fresh:
                raise Failure(f"choosing {fresh} did not end the memo with its name")
            check_no_question(s, "a new output name")
            s.choose_output(link)
            lines = s.settle()
            check_no_question(s, f"the input as the output through {link}")
            if lines[-2] != link or not lines[-1].endswith("エラー"):
                raise Failure(f"{link}: the memo should end with the name and a line ending in 'エラー'; "
                              f"it reads {lines[-4:]!r}")
            s.click(xw.BUTTON4)
            if s.settle()[-2:] != lines[-2:]:
                raise Failure(f"(3) did something after {link} was refused")
            if digest(source) != before:
                raise Failure(f"the input changed after {link} was chosen as the output")
        check_status(s.exit_with_button(), "(4)終了")
    check_folder(work, ["in.wav", "symlink.wav", "hardlink.wav"])
    if os.readlink(symlink) != "in.wav":
        raise Failure("the symbolic link was replaced")


def case_modes(program, work):
    """The check boxes choose the mode: S32_LE, half rate, and half rate
    again with both ticked. sox reads the S32_LE and half-rate outputs back."""
    source = make_input(os.path.join(work, "in.wav"), 2, 24)
    s32 = os.path.join(work, "s32.wav")
    half = os.path.join(work, "in_HALF.wav")
    both = os.path.join(work, "both.wav")
    with xw.Session(program) as s:
        s.start()
        s.click(xw.CHECKBOX2)
        s.choose_input(source)
        s.choose_output(s32)
        convert(s, s32)
        check_memo_has(s.memo(), "read_size0= 196608", "the S32_LE conversion")
        check_bytes(s32, expected_widened(source, s32=True), "S32_LE output")
        if sox_samples(s32) != sox_samples(source):
            raise Failure("sox reads other samples from the S32_LE output than from the input")

        s.click(xw.CHECKBOX2)  # off again
        s.click(xw.CHECKBOX1)
        s.choose_input(source)  # proposes the half-rate name now
        proposal = s.choose_output()
        if proposal != "in_HALF.wav":
            raise Failure(f"with the half-rate box ticked the save dialog proposed {proposal!r}")
        convert(s, half)
        lines = s.memo()
        check_memo_has(lines, xw.HALF_RATE_LINE, "the half-rate conversion")
        check_memo_has(lines, "read_size0= 262140", "the half-rate conversion")
        expected = expected_half(source)
        check_bytes(half, expected, "half-rate output")
        if sox_info(half) != (24000, 2, 24):
            raise Failure(f"sox reads the half-rate output as {sox_info(half)} (rate, channels, bits)")
        source_samples = sox_samples(source)
        if list(sox_samples(half)) != [v for f in range(0, len(source_samples) // 2, 2)
                                       for v in source_samples[2 * f:2 * f + 2]]:
            raise Failure("sox reads other samples from the half-rate output than every other input frame")

        s.click(xw.CHECKBOX2)  # both ticked: still half rate
        s.choose_output(both)
        convert(s, both)
        check_bytes(both, expected, "output with both boxes ticked")
        check_status(s.exit_with_button(), "(4)終了")
    check_folder(work, ["in.wav", "s32.wav", "in_HALF.wav", "both.wav"])


# --- a conversion held at a block the test chooses (wavwiden-gated, xw.BlockGate)

# WAVWIDEN_E2E_KEEP=1 keeps the session's folder (its logs and running.png).
KEEP = os.environ.get("WAVWIDEN_E2E_KEEP") == "1"
BLOCK_OUT = 262144   # one block of stereo S24_3LE input widened to S24_LE
HELD_AFTER = 3       # the block after which the run is held


def gated_program(program):
    """wavwiden-gated of the same build as `program`: ctest names it in
    WAVWIDEN_GATED; by hand it is found beside the tests of that build."""
    gated = os.environ.get("WAVWIDEN_GATED") or os.path.join(
        os.path.dirname(os.path.dirname(os.path.abspath(program))), "tests", "e2e", "wavwiden-gated")
    if not os.access(gated, os.X_OK):
        raise Failure(f"no wavwiden-gated at {gated}: build it (cmake --build build --target wavwiden-gated)")
    return gated


def start_held_conversion(s, work):
    """Chooses a stereo input of some 12 blocks and its output, clicks (3)
    and returns once the run is held at the gate after its third block,
    with the output's name and the bytes it must hold at the end."""
    source = make_input(os.path.join(work, "long.wav"), 2, 24, seconds=8)
    output = os.path.join(work, "long_LE.wav")
    expected = expected_widened(source, s32=False)
    s.gate.let(HELD_AFTER - 1)
    s.start()
    s.choose_input(source)
    s.choose_output(output)
    s.settle()
    s.click(xw.BUTTON4)
    xw.wait_until(f"the run to be held after block {HELD_AFTER}",
                  lambda: os.path.exists(output) and os.path.getsize(output) >= 46 + HELD_AFTER * BLOCK_OUT)
    return output, expected


def check_answers_while_converting(s, output, expected):
    """The window's thread waits in its event loop while the run is held,
    (1) opens no dialog, and the close box brings the stop question up while
    the run is still held."""
    s.wait_idle("the window's thread to wait for events while the run goes on")
    s.click(xw.BUTTON1)
    # The memo is copied through the same event queue: once its text comes,
    # the click has been handled, and a dialog it opened would be up.
    s.settle()
    if s.visible(xw.OPEN_TITLE):
        raise Failure("(1) opened its dialog during the run")
    s.snapshot(s.main, "running.png")
    asked = time.monotonic()
    s.send_close(s.main)
    box = xw.wait_until("the stop question", lambda: (s.windows(xw.CONFIRM_TITLE) or [None])[-1])
    took = time.monotonic() - asked
    print(f"the stop question came {took:.2f} s after the close box")
    if len(read(output)) >= len(expected):
        raise Failure("the run had ended before the question came")
    s.focus(box)
    return box


def answer_stop_question(s, box, yes):
    """Answers the stop question and returns once the window has taken the
    answer: the box is gone and the window's thread waits for events again,
    so that a stop is asked for before the run is let go on."""
    s.key("alt+y" if yes else "alt+n")
    s.wait_gone(box, "the stop question to close")
    s.wait_idle("the window's thread to take the answer")


def check_partial(output, expected):
    """A valid WAV file of whole blocks, shorter than the whole, each byte right."""
    got = read(output)
    riff, data = struct.unpack_from("<I", got, 4)[0], struct.unpack_from("<I", got, 42)[0]
    if riff != len(got) - 8 or data != len(got) - 46:
        raise Failure(f"the stopped output's sizes {riff}, {data} do not fit its length {len(got)}")
    if data % BLOCK_OUT != 0 or len(got) >= len(expected):
        raise Failure(f"the stopped output holds {data} bytes of data: not whole blocks short of the end")
    # The whole file's header with its sizes, then the first samples.
    want = expected[:4] + got[4:8] + expected[8:42] + got[42:46] + expected[46:len(got)]
    check_bytes(output, want, "the part written before the stop")
    return data


def case_stop_question_no(program, work):
    """While a run goes on the window answers; the close box asks, and No
    lets the run go on and finish with the whole output right."""
    with xw.Session(gated_program(program), gated=True, keep=KEEP) as s:
        output, expected = start_held_conversion(s, work)
        box = check_answers_while_converting(s, output, expected)
        answer_stop_question(s, box, yes=False)
        s.gate.let(1)
        xw.wait_until(f"the run to go on to block {HELD_AFTER + 1} after No",
                      lambda: os.path.getsize(output) >= 46 + (HELD_AFTER + 1) * BLOCK_OUT)
        s.gate.open()
        s.wait_converted(output)
        check_bytes(output, expected, "the output of a run that was not stopped")
        check_status(s.exit_with_button(), "(4)終了 after the run")
    check_folder(work, ["long.wav", "long_LE.wav"])


def case_stop_question_yes(program, work):
    """(4) during a run asks; Yes stops it after its block and ends the
    program, which leaves a valid, shorter output."""
    with xw.Session(gated_program(program), gated=True, keep=KEEP) as s:
        output, expected = start_held_conversion(s, work)
        s.click(xw.BUTTON3)
        box = xw.wait_until("the stop question", lambda: (s.windows(xw.CONFIRM_TITLE) or [None])[-1])
        s.focus(box)
        answer_stop_question(s, box, yes=True)
        s.gate.open()
        check_status(s.wait_exit(), "Yes to the stop question")
    data = check_partial(output, expected)
    if data != HELD_AFTER * BLOCK_OUT:
        raise Failure(f"the stopped output holds {data // BLOCK_OUT} blocks; the stop came while the run was held "
                      f"after block {HELD_AFTER}")
    print(f"stopped with {data // BLOCK_OUT} of {(len(expected) - 46) // BLOCK_OUT} blocks written")
    check_folder(work, ["long.wav", "long_LE.wav"])


def case_english(program, work):
    """The window on an English desktop: its titles, questions and memo lines
    in English, the header's own words as they are, through the whole job
    once. The picture of the window is left as e2e-english.png in the
    folder the test runs in, for a person to look at."""
    source = make_input(os.path.join(work, "in.wav"), 2, 24)
    output = os.path.join(work, "in_LE.wav")
    with open(output, "wb") as f:
        f.write(b"an older file")
    with xw.Session(program, language="en") as s:
        s.start()
        s.choose_input(source)
        lines = s.wait_memo("the English summary of a stereo S24_3LE input",
                            lambda lines: lines[-3:] == ["Bits per sample: 24", "Bytes per block: 6", "Channels: 2"])
        if lines[:4] != ["RIFF", str(os.path.getsize(source) - 8), "WAVE", "+sub chanck 1"]:
            raise Failure(f"the header's lines changed in English: {lines[:4]!r}")
        proposal = s.choose_output()  # the proposed name, which exists
        if proposal != "in_LE.wav":
            raise Failure(f"the save dialog proposed {proposal!r}, expected 'in_LE.wav'")
        s.answer_confirm(yes=True)
        convert(s, output)
        lines = s.memo()
        check_memo_has(lines, "read_size0= 196608", "the conversion")
        japanese = [line for line in lines if any(ord(c) >= 0x3000 for c in line)]
        if japanese:
            raise Failure(f"Japanese lines in the English memo: {japanese!r}")
        check_bytes(output, expected_widened(source, s32=False), "S24_LE output")
        s.snapshot(s.main, os.path.join(os.getcwd(), "e2e-english.png"))
        check_status(s.exit_with_button(), "(4) Exit")
    check_folder(work, ["in.wav", "in_LE.wav"])


def case_file_argument(program, work):
    """`wavwiden FILE`, as a file manager's Open With starts it: after the
    warning box the memo holds FILE's header and summary, and the job goes
    on from step (2). Qt's own options before FILE are Qt's: -platform xcb
    names no file."""
    source = make_input(os.path.join(work, "録音 テスト.wav"), 2, 24)
    output = os.path.join(work, "録音 テスト_LE.wav")
    with xw.Session(program) as s:
        s.start(args=["-platform", "xcb", source])
        lines = s.wait_memo("FILE's summary", lambda lines: lines[-3:] == [
            "データサイズは、24ビットです。 ", "blockサイズは、6ビットです。 ", "チャンネル数は、2ビットです。 "])
        if lines[:3] != ["RIFF", str(os.path.getsize(source) - 8), "WAVE"]:
            raise Failure(f"the memo does not start with FILE's header: {lines[:4]!r}")
        proposal = s.choose_output()
        if proposal != "録音 テスト_LE.wav":
            raise Failure(f"the save dialog proposed {proposal!r}, expected '録音 テスト_LE.wav'")
        convert(s, output)
        check_bytes(output, expected_widened(source, s32=False), "the output of FILE")
        check_status(s.exit_with_button(), "(4)終了")


def case_missing_file_argument(program, work):
    """`wavwiden FILE` for a FILE that is not there: the memo names it with
    the cannot-open line, and step (2) stays closed."""
    missing = os.path.join(work, "gone.wav")
    with xw.Session(program) as s:
        s.start(args=[missing])
        lines = s.settle()
        if lines != ["", missing, xw.CANNOT_OPEN_INPUT]:
            raise Failure(f"the memo should name the missing file and say it cannot be opened; it reads {lines!r}")
        s.click(xw.BUTTON2)
        s.settle()
        if s.visible(xw.SAVE_TITLE):
            raise Failure("(2) opened the save dialog for a file that did not open")
        check_status(s.exit_with_button(), "(4)終了")


def check_dialog_fits(s, button, title, what, picture):
    """Opens a file dialog with `button`, checks that the whole of it stands
    on the 1280x800 screen at a usable size, leaves a picture of it in the
    current folder (for a person to look at the columns) and cancels it."""
    s.click(button)
    dialog = s.wait_window(title)
    s.wait_idle(f"the {what} to settle")
    x, y, width, height = s.geometry(dialog)
    s.snapshot(dialog, os.path.join(os.getcwd(), picture))
    if x < 0 or y < 0 or x + width > 1280 or y + height > 800:
        raise Failure(f"the {what} stands at {x},{y} with size {width}x{height}: "
                      f"not all of it is on the 1280x800 screen")
    # The name field, the list and the buttons need this much at scale 2.
    if width < 2 * 400 or height < 2 * 250:
        raise Failure(f"the {what} is only {width}x{height}")
    s.key("Escape")
    s.wait_gone(dialog, f"the {what} to close")
    s.wait_idle(f"the {what} to be cancelled")


def case_scaled_screen(program, work):
    """At QT_SCALE_FACTOR=2 on a 1280x800 screen the window opens whole on
    the screen, moved up no more than it takes, and the half-rate box along
    its bottom takes a click; both file dialogs open whole on the screen."""
    source = make_input(os.path.join(work, "in.wav"), 2, 24, seconds=0.3)
    with xw.Session(program, screen="1280x800", env={"QT_SCALE_FACTOR": "2"}) as s:
        s.start()
        s.settle()
        x, y, width, height = s.geometry(s.main)
        if x != 2 * 204 or y < 0 or y + height != 800 or x + width > 1280:
            raise Failure(f"the window stands at {x},{y} with size {width}x{height} on a 1280x800 screen; "
                          f"expected x 408 and its bottom on the screen's bottom edge")
        s.click(xw.CHECKBOX1)
        check_dialog_fits(s, xw.BUTTON1, s.texts.open_title, "open dialog", "e2e-scaled-open-dialog.png")
        s.choose_input(source)
        check_dialog_fits(s, xw.BUTTON2, s.texts.save_title, "save dialog", "e2e-scaled-save-dialog.png")
        proposal = s.choose_output(os.path.join(work, "half.wav"))
        if proposal != "in_HALF.wav":
            raise Failure(f"after a click on the half-rate box the save dialog proposed {proposal!r}")
        check_status(s.exit_with_button(), "(4)終了")


CASES = {name[len("case_"):]: f for name, f in globals().items() if name.startswith("case_")}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        sys.exit(f"usage: {sys.argv[0]} WAVWIDEN {{{'|'.join(CASES)}}}")
    program, name = sys.argv[1], sys.argv[2]
    missing = [tool for tool in ("Xvfb", "xdotool", "xwininfo", "xprop", "xclip", "import", "sox")
               if shutil.which(tool) is None]
    if missing:
        sys.exit(f"FAILED {name}: {', '.join(missing)} not installed (scripts/setup installs them)")
    work = tempfile.mkdtemp(prefix=f"wavwiden-{name}-")
    try:
        CASES[name](program, work)
    except Failure as failure:
        print(f"FAILED {name}: {failure}\n(files kept in {work})", file=sys.stderr)
        sys.exit(1)
    shutil.rmtree(work, ignore_errors=True)
    print(f"passed {name}")


if __name__ == "__main__":
    main()
