#!/usr/bin/python3
"""wavwiden.exe under Wine in Xvfb, used as a person uses it.

    window_test.py WAVWIDEN_EXE WINDOW_PROBE_EXE CASE [LINUX_WAVWIDEN]

Each case starts its own Xvfb and the program under Wine, goes through the
warning box, the four buttons and the system's real file dialogs and message
boxes, and checks the files on disk against what sox makes of the input. The
window is read and driven from another Wine process (window_probe.exe:
WM_GETTEXT, BM_CLICK), so that kanji are never typed. With LINUX_WAVWIDEN
(the Qt window of the same sources) the memo is compared line by line with
what the Linux window writes for the same file, driven by tests/e2e/xwindow.py.

WINEPREFIX names the prefix (made here, with the font replacements that
Japanese needs, when it has none yet; one prefix serves a whole run: making
one takes some 15 s). WAVWIDEN_WIN32_KEEP=1 keeps each case's folder, with a
screenshot of the window (window.png) to look at.
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import e2e_test as e2e  # noqa: E402
import xwindow as xw  # noqa: E402
from xwindow import Failure, wait_until  # noqa: E402

KEEP = os.environ.get("WAVWIDEN_WIN32_KEEP") == "1"

# The system's texts around the window, as Wine words them in each language.
JAPANESE = {"warning": "ご注意", "open": "Open a wav file", "save": "名前を付けて保存", "confirm": "確認",
            "done": "ファイル書き込み終了", "button1": "(1) WAVファイル選ぶ", "button2": "(2)出力ファイルの設定",
            "button3": "(4)終了", "button4": "(3) S24_LEへ変換", "s32": "S32_LEに変換する",
            "stop": "変換中です。中止しますか？",
            "exists": "既に同一名のファイルが存在します。そのファイルを削除しますか？",
            "title": " S24_3LE(3バイト) から S24_LE(4バイト)へ変換"}
ENGLISH = {"warning": "Caution", "open": "Open a WAV file", "save": "Save As", "confirm": "Confirm",
           "done": "Finished writing the file.", "button1": "(1) Choose a WAV file",
           "button2": "(2) Set the output file", "button3": "(4) Exit", "button4": "(3) Convert to S24_LE",
           "s32": "Convert to S32_LE", "stop": "A conversion is running. Stop it?",
           "exists": "A file of that name already exists. Delete the file?",
           "title": "Convert S24_3LE (3 bytes) to S24_LE (4 bytes)"}
LANGS = {"ja": "ja_JP.UTF-8", "en": "en_US.UTF-8"}

FONT_REPLACEMENTS = """REGEDIT4

[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]
"Tahoma"="IPAPGothic"
"MS Shell Dlg"="IPAPGothic"
"MS Shell Dlg 2"="IPAPGothic"
"Microsoft Sans Serif"="IPAPGothic"
"""


def windows_name(path):
    """A Linux path as the Windows program sees it, on Wine's Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Control:
    def __init__(self, line):
        kind, ident, enabled, text = (line.split("\t", 3) + ["", "", ""])[:4]
        self.kind, self.id, self.enabled, self.text = kind, int(ident or 0), enabled == "1", text


class Top:
    """A form or dialog as the probe lists it."""

    def __init__(self, kind, title):
        self.kind, self.title, self.controls = kind, title, []

    def find(self, text):
        return next((c for c in self.controls if c.text == text), None)


class WineSession:
    """One Xvfb with wavwiden.exe in it, under Wine, and what a person does there."""

    def __init__(self, exe, probe, language="ja"):
        self.exe, self.probe_exe = os.path.abspath(exe), os.path.abspath(probe)
        self.texts = ENGLISH if language == "en" else JAPANESE
        self.language = language
        self.workdir = tempfile.mkdtemp(prefix="wavwiden-win32-")
        self.xvfb = self.app = None
        self.env = None

    def __enter__(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                                      "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                raise Failure("Xvfb ended before it was ready")
            number += chunk
        os.close(read_end)
        prefix = os.environ.get("WINEPREFIX") or os.path.join(os.path.expanduser("~"), ".wine-wavwiden-test")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("LC_", "LANG"))}
        self.env.update({"DISPLAY": ":" + number.decode().strip(), "WINEPREFIX": prefix, "WINEDEBUG": "-all",
                         "LANG": LANGS[self.language]})
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            subprocess.run(["wineboot", "-i"], env=self.env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            reg = os.path.join(self.workdir, "fonts.reg")
            with open(reg, "w") as f:
                f.write(FONT_REPLACEMENTS)
            subprocess.run(["wine", "regedit", reg], env=self.env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=self.env, check=True)
        return self

    def __exit__(self, kind, value, traceback):
        if kind is not None:
            self.screenshot("failure.png")
        if self.app is not None and self.app.poll() is None:
            self.app.kill()
            self.app.wait()
        # Every process of this prefix (the program, the probe) is ours.
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)
        self.xvfb.terminate()
        self.xvfb.wait()
        if kind is not None or KEEP:
            sys.stderr.write(f"kept {self.workdir}\n")
        else:
            shutil.rmtree(self.workdir, ignore_errors=True)
        return False

    # --- reading and driving the window

    def probe(self, *args):
        # Into a file, not a pipe: a Wine process may start the wineserver,
        # which would hold a pipe open for as long as it runs.
        out_name = os.path.join(self.workdir, "probe.out")
        with open(out_name, "wb") as out:
            done = subprocess.run(["wine", self.probe_exe, *args], env=self.env, stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=subprocess.DEVNULL, timeout=60)
        with open(out_name, "rb") as out:
            return done.returncode, out.read().decode("utf-8", "replace").replace("\r\n", "\n")

    def tops(self):
        _, out = self.probe("list")
        tops = []
        for line in out.splitlines():
            kind, _, rest = line.partition("\t")
            if kind in ("form", "dialog"):
                tops.append(Top(kind, rest))
            elif tops:
                tops[-1].controls.append(Control(line))
        return tops

    def top(self, title):
        return next((t for t in self.tops() if t.title == title), None)

    def wait_top(self, title):
        return wait_until(f"a window titled {title!r}", lambda: self.top(title), interval=0.2)

    def wait_gone(self, title):
        wait_until(f"the window titled {title!r} to close", lambda: self.top(title) is None, interval=0.2)

    def form(self):
        return self.top(self.texts["title"])

    def memo(self):
        rc, out = self.probe("memo")
        if rc != 0:
            raise Failure("no memo to read: the window is gone")
        return out.split("\n")[:-1] if out.endswith("\n") else out.split("\n")

    def click(self, text):
        def pressed():
            return self.probe("click", text)[0] == 0
        wait_until(f"the button {text!r} to be there and enabled", pressed, interval=0.2)

    def enabled(self, text):
        form = self.form()
        control = form.find(text) if form else None
        return control is not None and control.enabled

    def screenshot(self, name):
        if self.env is not None:
            subprocess.run(["import", "-window", "root", os.path.join(self.workdir, name)], env=self.env,
                           capture_output=True)

    # --- the steps

    def start(self, args=(), env=None):
        """Starts the program with `args`, and `env` added to its environment."""
        log = open(os.path.join(self.workdir, "wavwiden.log"), "wb")
        self.app = subprocess.Popen(["wine", self.exe, *args], env={**self.env, **(env or {})}, cwd=self.workdir,
                                    stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()
        box = self.wait_top(self.texts["warning"])
        if self.form() is not None:
            raise Failure("the main window is shown before the warning box is dismissed")
        if not box.controls or not any(c.kind == "label" and c.text for c in box.controls):
            raise Failure("the warning box has no text")
        self.probe("answer", "1")
        self.wait_gone(self.texts["warning"])
        return wait_until("the main window", self.form, interval=0.2)

    def name_in_dialog(self, title, name):
        self.wait_top(title)
        if self.probe("name", name)[0] != 0:
            raise Failure(f"the dialog {title!r} has no name field")
        self.wait_gone(title)

    def choose_input(self, path):
        before = self.memo()
        self.click(self.texts["button1"])
        self.name_in_dialog(self.texts["open"], windows_name(path))
        # The header report replaces the memo; its last line is the channels.
        return wait_until("the input's report", lambda: (lambda m: m != before and len(m) > 3 and m)(self.memo()),
                          interval=0.2)

    def choose_output(self, path=None):
        """Step (2): the name the save dialog proposes, after `path` (or the
        proposal) was confirmed in it."""
        self.click(self.texts["button2"])
        dialog = self.wait_top(self.texts["save"])
        proposal = next((c.text for c in dialog.controls if c.kind == "edit" and c.text), "")
        self.name_in_dialog(self.texts["save"], windows_name(path) if path else proposal)
        return proposal

    def wait_converted(self, output):
        done = self.texts["done"]
        wait_until(f"{done!r} as the memo's last line", lambda: self.memo()[-1:] == [done], interval=0.3)
        if not os.path.exists(output):
            raise Failure(f"the run reported its end but {output} is not there")

    def wait_exit(self):
        try:
            return self.app.wait(timeout=xw.WAIT)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end") from None


def linux_memo(program, source, output):
    """The Linux window's memo after steps (1) to (3) for the same files."""
    with xw.Session(program) as s:
        s.start()
        s.choose_input(source)
        s.choose_output(output)
        s.settle()
        s.click(xw.BUTTON4)
        s.wait_converted(output)
        memo = s.memo()
        s.exit_with_button()
        return memo


def as_linux(lines, folder):
    """The Windows memo with the folder's names spelt as on Linux."""
    prefix = windows_name(folder) + "\\"
    return [os.path.join(folder, line[len(prefix):].replace("\\", "/")) if line.startswith(prefix) else line
            for line in lines]


# --- cases

def case_steps(exe, probe, linux, work, language="ja", s32=False):
    source = e2e.make_input(os.path.join(work, "テスト 入力.wav"), 2, 24)
    output = os.path.join(work, "テスト 入力_LE.wav")
    with WineSession(exe, probe, language) as s:
        s.start()
        for text in (s.texts["button2"], s.texts["button4"]):
            if s.enabled(text):
                raise Failure(f"{text!r} is enabled at start")
        report = s.choose_input(source)
        if not s.enabled(s.texts["button2"]) or s.enabled(s.texts["button4"]):
            raise Failure("after a supported input (2) must be enabled and (3) not")
        proposal = s.choose_output()
        if proposal != os.path.basename(output):
            raise Failure(f"the save dialog proposed {proposal!r}, not {os.path.basename(output)!r}")
        if s32:
            s.click(s.texts["s32"])
            want = "(3)S32_LEへ変換" if language == "ja" else "(3) Convert to S32_LE"
            wait_until(f"the convert button to read {want!r}", lambda: s.enabled(want), interval=0.2)
            s.click(want)
        else:
            s.click(s.texts["button4"])
        s.wait_converted(output)
        memo = s.memo()
        s.screenshot("window.png")
        e2e.check_bytes(output, e2e.expected_widened(source, s32=s32), "the converted file")
        if s.enabled(s.texts["button4"]):
            raise Failure("(3) is still enabled after the run")
        s.click(s.texts["button3"])
        if s.wait_exit() != 0:
            raise Failure("the program's exit status is not 0")
    print(f"memo after the run: {len(memo)} lines; the input's report {len(report)} lines")
    if linux and language == "ja" and not s32:
        os.remove(output)
        want = linux_memo(linux, source, output)
        got = as_linux(memo, work)
        if got != want:
            raise Failure(f"the memo differs from the Linux window's:\n  Windows {got!r}\n  Linux   {want!r}")
        print(f"the memo's {len(want)} lines are the Linux window's")


def case_english(exe, probe, linux, work):
    case_steps(exe, probe, linux, work, language="en", s32=True)


def case_file_argument(exe, probe, linux, work):
    """A file named on the command line is taken as in step (1)."""
    source = e2e.make_input(os.path.join(work, "引数.wav"), 1, 16)
    with WineSession(exe, probe) as s:
        s.start(args=[windows_name(source)])
        memo = wait_until("the input's report", lambda: (lambda m: len(m) > 3 and m)(s.memo()), interval=0.2)
        if memo[-3:] != ["データサイズは、16ビットです。 ", "blockサイズは、2ビットです。 ", "チャンネル数は、1ビットです。 "]:
            raise Failure(f"the summary of a mono S16_LE input reads {memo[-3:]!r}")
        if not s.enabled(s.texts["button2"]):
            raise Failure("(2) is not enabled for the file named on the command line")
        s.click(s.texts["button3"])
        s.wait_exit()


def case_existing_output(exe, probe, linux, work):
    """An output name that exists brings the question; No keeps the file and
    (3) disabled, Yes deletes it at once and enables (3)."""
    source = e2e.make_input(os.path.join(work, "in.wav"), 2, 16)
    output = os.path.join(work, "既存.wav")
    with open(output, "wb") as f:
        f.write(b"kept")
    with WineSession(exe, probe) as s:
        s.start()
        s.choose_input(source)
        for answer, yes in (("7", False), ("6", True)):
            s.click(s.texts["button2"])
            s.name_in_dialog(s.texts["save"], windows_name(output))
            box = s.wait_top(s.texts["confirm"])
            if not box.find(s.texts["exists"]):
                raise Failure(f"the question reads {[c.text for c in box.controls]!r}")
            s.probe("answer", answer)
            s.wait_gone(s.texts["confirm"])
            # The handler that asked goes on once the box is gone. A click
            # on (1) is posted behind it and taken only once it has returned:
            # with (1)'s dialog up, the answer has been taken in full.
            s.click(s.texts["button1"])
            s.wait_top(s.texts["open"])
            if s.memo()[-1:] != [windows_name(output)]:
                raise Failure(f"the memo should end with the output's name; it reads {s.memo()[-3:]!r}")
            if s.enabled(s.texts["button4"]) != yes or os.path.exists(output) == yes:
                raise Failure(f"after {'Yes' if yes else 'No'}: (3) enabled {s.enabled(s.texts['button4'])}, "
                              f"file there {os.path.exists(output)}")
            s.probe("answer", "2")  # Cancel: a cancelled dialog leaves everything as it was
            s.wait_gone(s.texts["open"])
        s.click(s.texts["button3"])
        s.wait_exit()


def case_stop_yes(exe, probe, linux, work):
    """(4) during a run asks; Yes stops it after its block and ends the
    program, which leaves a valid, shorter output. The program is the
    window's test build beside the probe (wavwiden-gated.exe), whose runs
    wait after each block until a gate file holds a byte for that block
    (tests/support/block_gate.h): the run is held after its third block
    while the question is asked and answered, and let go on once the answer
    is taken."""
    gated = os.path.join(os.path.dirname(os.path.abspath(probe)), "wavwiden-gated.exe")
    if not os.path.exists(gated):
        raise Failure(f"no {gated}: scripts/windows build makes it")
    source = e2e.make_input(os.path.join(work, "long.wav"), 2, 24, seconds=8)
    output = os.path.join(work, "long_LE.wav")
    expected = e2e.expected_widened(source, s32=False)
    with WineSession(gated, probe) as s:
        gate = os.path.join(s.workdir, "gate")
        with open(gate, "wb") as f:
            f.write(b"x" * (e2e.HELD_AFTER - 1))
        s.start(env={"WAVWIDEN_BLOCK_GATE": windows_name(gate)})
        s.choose_input(source)
        s.choose_output(output)
        s.click(s.texts["button4"])
        wait_until(f"the run to be held after block {e2e.HELD_AFTER}",
                   lambda: os.path.exists(output) and os.path.getsize(output) >= 46 + e2e.HELD_AFTER * e2e.BLOCK_OUT)
        for text in (s.texts["button1"], s.texts["button2"]):
            if s.enabled(text):
                raise Failure(f"{text!r} is enabled during the run")
        s.click(s.texts["button3"])
        box = s.wait_top(s.texts["confirm"])
        if not box.find(s.texts["stop"]):
            raise Failure(f"the stop question reads {[c.text for c in box.controls]!r}")
        if len(e2e.read(output)) >= len(expected):
            raise Failure("the run had ended before the question came")
        s.screenshot("stop_question.png")
        s.probe("answer", "6")
        s.wait_gone(s.texts["confirm"])
        # The memo answers only once the window's thread is back at its
        # messages: the handler that took Yes has asked for the stop.
        s.memo()
        os.remove(gate)  # every block let by from here
        if s.wait_exit() != 0:
            raise Failure("the program's exit status after Yes is not 0")
    data = e2e.check_partial(output, expected)
    if data != e2e.HELD_AFTER * e2e.BLOCK_OUT:
        raise Failure(f"the stopped output holds {data // e2e.BLOCK_OUT} blocks; the stop came while the run was "
                      f"held after block {e2e.HELD_AFTER}")
    print(f"stopped with {data // e2e.BLOCK_OUT} of {(len(expected) - 46) // e2e.BLOCK_OUT} blocks written")


def places(s):
    """The form's client size and each control's kind and place (left, top,
    width, height) by its id, as the window stands."""
    rc, out = s.probe("places")
    if rc != 0:
        raise Failure("no window to measure")
    lines = out.splitlines()
    client = tuple(int(v) for v in lines[0].split("\t")[1:])
    controls = {}
    for line in lines[1:]:
        kind, ident, *rect = line.split("\t")
        controls[int(ident)] = (kind, tuple(int(v) for v in rect))
    return client, controls


def case_layout(exe, probe, linux, work, language="ja"):
    """The keyboard focus starts on the first control in tab order (the
    memo), and as the window is made larger the memo takes the room, the
    progress bar the width, the half-rate box stays below the memo and the
    rest stays where it was laid out; smaller than it opened, and back at
    that size, the window shows its controls as they were laid out."""
    with WineSession(exe, probe, language) as s:
        s.start()

        def focused():
            rc, out = s.probe("focus")
            return rc == 0 and out.split("\t")[0]

        kind = wait_until("a control with the keyboard focus", focused, interval=0.2)
        if kind != "edit":
            _, out = s.probe("focus")
            raise Failure(f"the keyboard focus starts on {out.strip()!r}, not on the memo")

        opened, laid_out = places(s)
        memo = next(i for i, (k, _) in laid_out.items() if k == "edit")
        bar = next(i for i, (k, _) in laid_out.items() if k.startswith("progress"))
        box = max((i for i, (k, _) in laid_out.items() if k.startswith("checkbox")), key=lambda i: laid_out[i][1][1])
        want = {memo: (16, 160, 313, 65), bar: (16, 136, 313, 16)}
        for ident, rect in want.items():
            if laid_out[ident][1] != rect:
                raise Failure(f"control {ident} opens at {laid_out[ident][1]}, not at {rect}")
        if laid_out[box][1][:2] != (16, 232):
            raise Failure(f"the half-rate box opens at {laid_out[box][1][:2]}, not at (16, 232)")
        width, height = opened
        for what, size, grow in (("wider", (width + 200, height), (200, 0)),
                                 ("taller", (width, height + 150), (0, 150)),
                                 ("wider and taller", (width + 1, height + 299), (1, 299)),
                                 ("a little smaller", (width - 8, height - 3), (0, 0)),
                                 ("back as it opened", (width, height), (0, 0))):
            before = places(s)[0]
            s.probe("resize", str(size[0]), str(size[1]))
            if grow == (0, 0) and size != opened:
                # Never smaller than its controls need: as near as it goes.
                client = wait_until(f"the window {what}", lambda: (lambda c: c != before and c)(places(s)[0]),
                                    interval=0.2)
                if client[0] > width or client[1] > height:
                    raise Failure(f"{what}: the client area became {client}, larger than {opened}")
            else:
                wait_until(f"the window {what}", lambda: places(s)[0] == size, interval=0.2)
            _, now = places(s)
            gx, gy = grow
            expected = {}
            for ident, (kind, (left, top, w, h)) in laid_out.items():
                if ident == memo:
                    expected[ident] = (left, top, w + gx, h + gy)
                elif ident == bar:
                    expected[ident] = (left, top, w + gx, h)
                elif ident == box:
                    expected[ident] = (left, top + gy, w, h)
                else:
                    expected[ident] = (left, top, w, h)
            for ident, rect in expected.items():
                if now[ident][1] != rect:
                    raise Failure(f"{what}: control {ident} ({now[ident][0]}) stands at {now[ident][1]}, not at {rect}")
            if what == "wider and taller":
                s.screenshot("larger.png")
        print(f"{language}: focus on the memo; the layout held at 5 sizes from {opened[0]}x{opened[1]}")
        s.click(s.texts["button3"])
        if s.wait_exit() != 0:
            raise Failure("the program's exit status is not 0")


def case_layout_english(exe, probe, linux, work):
    case_layout(exe, probe, linux, work, language="en")


CASES = {"steps": case_steps, "english": case_english, "file_argument": case_file_argument,
         "existing_output": case_existing_output, "stop_yes": case_stop_yes, "layout": case_layout,
         "layout_english": case_layout_english}


def main():
    if len(sys.argv) not in (4, 5) or sys.argv[3] not in CASES:
        sys.exit(f"usage: {sys.argv[0]} WAVWIDEN_EXE WINDOW_PROBE_EXE {{{','.join(CASES)}}} [LINUX_WAVWIDEN]")
    exe, probe, case = sys.argv[1:4]
    linux = sys.argv[4] if len(sys.argv) == 5 else None
    work = tempfile.mkdtemp(prefix="wavwiden-win32-files-")
    try:
        CASES[case](exe, probe, linux, work)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        sys.exit(1)
    finally:
        if not KEEP:
            shutil.rmtree(work, ignore_errors=True)
    print(f"{case}: passed")


if __name__ == "__main__":
    main()
