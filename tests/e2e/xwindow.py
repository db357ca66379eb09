"""Drives the real wavwiden window under a private virtual X server, as a
person would: it clicks the buttons, types into Qt's own file dialogs, answers
the message boxes and closes the window.

Everything waits for something it can see (a window by its title, a file, the
program's idle event loop, text copied out of the window) and gives up with a
clear message after a bound; nothing relies on a fixed sleep alone. Xvfb and
the program are ended on every way out, also when the driver itself is killed.
"""

import ctypes
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

# How long one wait may take before the driver gives up. Generous, so that a
# loaded two-core machine or a sanitizer build still passes.
WAIT = float(os.environ.get("WAVWIDEN_E2E_WAIT", "20"))

# The window's own texts.
MAIN_TITLE = " S24_3LE(3バイト) から S24_LE(4バイト)へ変換"
WARNING_TITLE = "ご注意"
OPEN_TITLE = "Open a wav file"
# The save dialog has no title of its own: Qt's, in the window's language,
# which is Japanese in the C.UTF-8 locale that the driver sets.
SAVE_TITLE = "名前を付けて保存"
CONFIRM_TITLE = "確認"
WRITE_DONE = "ファイル書き込み終了"
CANNOT_OPEN_INPUT = "ファイルがオープンできません。エラー "


class Texts:
    """The window's texts that the driver looks for, in one language."""

    def __init__(self, main_title, warning_title, open_title, save_title, confirm_title, write_done,
                 cannot_open_input):
        self.main_title = main_title
        self.warning_title = warning_title
        self.open_title = open_title
        self.save_title = save_title
        self.confirm_title = confirm_title
        self.write_done = write_done
        self.cannot_open_input = cannot_open_input


JAPANESE = Texts(MAIN_TITLE, WARNING_TITLE, OPEN_TITLE, SAVE_TITLE, CONFIRM_TITLE, WRITE_DONE, CANNOT_OPEN_INPUT)
# The window on an English desktop; the save dialog's title is Qt's own.
ENGLISH = Texts("Convert S24_3LE (3 bytes) to S24_LE (4 bytes)", "Caution", "Open a WAV file", "Save As", "Confirm",
                "Finished writing the file.", "Error: the file cannot be opened.")
# The environment of each: the C.UTF-8 locale, or an English desktop.
LOCALES = {"ja": {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"},
           # Characters are read as UTF-8 also where en_US.UTF-8 is not installed.
           "en": {"LANG": "en_US.UTF-8", "LC_CTYPE": "C.UTF-8"}}

HALF_RATE_LINE = "+simple data skip downsample to 1/2 half rate"

# Where the controls are, in the window's client area (centre of each).
BUTTON1 = (80, 20)    # (1) WAVファイル選ぶ
BUTTON2 = (80, 52)    # (2)出力ファイルの設定
BUTTON4 = (80, 84)    # (3) S24_LEへ変換
BUTTON3 = (80, 116)   # (4)終了
CHECKBOX2 = (160, 88)  # S32_LEに変換する
CHECKBOX1 = (24, 240)  # 単にデータを読み飛ばして半分にする...
MEMO = (120, 190)

# The main thread sleeps in one of these system calls (x86-64 numbers) only
# while the event loop waits for work: select, poll, epoll_wait, pselect6,
# ppoll, epoll_pwait, epoll_pwait2.
_WAITING_SYSCALLS = {"23", "7", "232", "270", "271", "281", "441"}


class BlockGate:
    """The gate that wavwiden-gated holds each run at after each block
    (tests/support/block_gate.h): a FIFO from which the program reads one
    byte after each block. let(n) lets the run past n more blocks; open()
    lets it go on to its end. The run cannot get past a block the driver has
    not let it pass, so what the driver sees during a run follows from the
    order of events, not from how fast the machine is."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "gate")
        os.mkfifo(self.path, 0o600)
        # Reading and writing: neither this open nor the program's waits for
        # the other end.
        self._fd = os.open(self.path, os.O_RDWR | os.O_CLOEXEC)

    def env(self):
        return {"WAVWIDEN_BLOCK_GATE": self.path}

    def let(self, blocks=1):
        os.write(self._fd, b"x" * blocks)

    def open(self):
        if self._fd is not None:
            os.close(self._fd)
            self._fd = None


class Failure(Exception):
    """What a person would have seen go wrong."""


def _die_with_parent():
    # If the driver is killed (a test timeout), Xvfb and the program go too.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    os.setsid()


def ere(text):
    """A POSIX extended regular expression matching exactly `text`."""
    return "^" + re.sub(r"([.\[\]()*+?{}|^$\\])", r"\\\1", text) + "$"


def wait_until(what, probe, timeout=None, interval=0.05):
    """Calls probe until it returns something true; fails after the bound."""
    deadline = time.monotonic() + (WAIT if timeout is None else timeout)
    while True:
        result = probe()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure(f"gave up after {WAIT if timeout is None else timeout:.0f} s waiting for {what}")
        time.sleep(interval)


class Session:
    """One Xvfb with one wavwiden in it, and the actions a person takes there."""

    def __init__(self, program, workdir=None, keep=False, language="ja", wrapper=None, screen="1280x1024",
                 env=None, gated=False):
        """language: "ja" or "en", the desktop's; screen: the virtual screen's
        size; env: more environment for the program (QT_SCALE_FACTOR, say);
        gated: the program is wavwiden-gated, held at self.gate (BlockGate)."""
        self.program = os.path.abspath(program)
        self.language = language
        self.texts = ENGLISH if language == "en" else JAPANESE
        # A command that the program runs under; the program is then the
        # wrapper's child.
        self.wrapper = list(wrapper or [])
        self._pid = None
        self.screen = screen
        self.extra_env = dict(env or {})
        # Qt scales the window's own pixels by this; the driver's places are
        # in the window's pixels.
        self.scale = float(self.extra_env.get("QT_SCALE_FACTOR", "1"))
        self.own_workdir = workdir is None
        self.workdir = workdir or tempfile.mkdtemp(prefix="wavwiden-e2e-")
        self.keep = keep
        self.gate = BlockGate(self.workdir) if gated else None
        if self.gate is not None:
            self.extra_env.update(self.gate.env())
        self.xvfb = None
        self.app = None
        self.display = None
        self.main = None
        self.env = None

    # --- life cycle

    def __enter__(self):
        previous = signal.getsignal(signal.SIGTERM)
        if previous in (signal.SIG_DFL, None):
            # A terminated driver still cleans up.
            signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
        try:
            self._start_xvfb()
        except BaseException:
            self.close(failed=True)
            raise
        return self

    def __exit__(self, kind, value, traceback):
        failed = kind is not None
        if failed and self.display is not None:
            self.snapshot_root("failure.png")
        self.close(failed=failed)
        return False

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        log = open(os.path.join(self.workdir, "xvfb.log"), "wb")
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{self.screen}x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=log, stderr=log, preexec_fn=_die_with_parent)
        os.close(write_end)
        log.close()
        number = b""
        deadline = time.monotonic() + WAIT
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            ready, _, _ = select.select([read_end], [], [], max(left, 0))
            if not ready:
                os.close(read_end)
                raise Failure(f"Xvfb gave no display number within {WAIT:.0f} s")
            chunk = os.read(read_end, 16)
            if not chunk:
                os.close(read_end)
                raise Failure("Xvfb ended before it was ready: " + self._log("xvfb.log"))
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()

        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("QT_", "XDG_", "LC_", "WAYLAND")) and k not in ("DISPLAY", "LANG", "LANGUAGE")}
        runtime = os.path.join(self.workdir, "runtime")
        config = os.path.join(self.workdir, "config")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        os.makedirs(config, exist_ok=True)
        env.update({
            "DISPLAY": self.display,
            "QT_QPA_PLATFORM": "xcb",
            # Qt's file dialog keeps its history here: not in the user's home.
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": config,
        })
        env.update(LOCALES[self.language])
        env.update(self.extra_env)
        if "ASAN_OPTIONS" in env and self.wrapper:
            # LeakSanitizer cannot work in a traced process; the untraced
            # cases check for leaks.
            env["ASAN_OPTIONS"] += ":detect_leaks=0"
        if "ASAN_OPTIONS" in env:
            # libxkbcommon-x11 copies each atom name out of the X server's
            # reply with strndup(name, length); the name has no terminating
            # zero there, which strict string checks take for an overflow. A
            # later option wins, so this one alone is turned off.
            env["ASAN_OPTIONS"] += ":strict_string_checks=0"
        self.env = env

    def start(self, dismiss="key", args=()):
        """Starts the program with `args` on its command line, dismisses the
        warning box (with the Enter key, or with its close box when `dismiss`
        is "close") and returns the main window."""
        log = open(os.path.join(self.workdir, "wavwiden.log"), "wb")
        self.app = subprocess.Popen(self.wrapper + [self.program, *args], cwd=self.workdir, env=self.env,
                                    stdin=subprocess.DEVNULL, stdout=log, stderr=log, preexec_fn=_die_with_parent)
        log.close()
        box = self.wait_window(self.texts.warning_title)
        if self.visible(self.texts.main_title):
            raise Failure("the main window is shown before the warning box is dismissed")
        if dismiss == "close":
            self.send_close(box)
        else:
            self.key("Return")
        self.wait_gone(box, "the warning box to close")
        self.main = self.wait_window(self.texts.main_title)
        return self.main

    def close(self, failed=False):
        if self.gate is not None:
            self.gate.open()
        for proc in (self.app, self.xvfb):
            if proc is not None and proc.poll() is None:
                proc.kill()
                try:
                    proc.wait(timeout=WAIT)
                except subprocess.TimeoutExpired:
                    pass
        if failed:
            sys.stderr.write(f"wavwiden's output: {self._log('wavwiden.log')}\n")
            sys.stderr.write(f"files kept in {self.workdir}\n")
        elif self.own_workdir and not self.keep:
            shutil.rmtree(self.workdir, ignore_errors=True)

    def _log(self, name):
        try:
            with open(os.path.join(self.workdir, name), "rb") as f:
                return f.read().decode("utf-8", "replace").strip() or "(nothing)"
        except OSError:
            return "(none)"

    # --- the X tools

    def x(self, *args, timeout=None, check=True):
        """Runs an X client (xdotool, xprop, xclip, import) on this display."""
        try:
            done = subprocess.run(list(args), env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=WAIT if timeout is None else timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"{' '.join(args)} did not return within {WAIT:.0f} s") from None
        if check and done.returncode != 0:
            raise Failure(f"{' '.join(args)} failed: {done.stderr.decode('utf-8', 'replace').strip()}")
        return done.stdout

    def windows(self, title):
        out = self.x("xdotool", "search", "--onlyvisible", "--name", ere(title), check=False)
        return [int(w) for w in out.split()]

    def visible(self, title):
        return bool(self.windows(title))

    def _alive(self):
        if self.app is not None and self.app.poll() is not None:
            raise Failure(f"wavwiden ended with status {self.app.returncode}: {self._log('wavwiden.log')}")

    def wait_window(self, title):
        def probe():
            self._alive()
            found = self.windows(title)
            return found[-1] if found else None
        window = wait_until(f"a window titled {title!r}", probe)
        self.focus(window)
        return window

    def wait_gone(self, window, what):
        def probe():
            self._alive()
            out = self.x("xwininfo", "-id", str(window), check=False).decode("utf-8", "replace")
            return "IsViewable" not in out
        wait_until(what, probe)

    def focus(self, window):
        # No window manager: the keyboard goes where the driver puts it, as a
        # click into the window would put it.
        self.x("xdotool", "windowfocus", "--sync", str(window))

    def click(self, at, window=None):
        x, y = (round(v * self.scale) for v in at)
        self.x("xdotool", "mousemove", "--window", str(window or self.main), str(x), str(y), "click", "1")

    def geometry(self, window):
        """The window's place and size on the screen: (x, y, width, height)."""
        out = self.x("xwininfo", "-id", str(window)).decode("utf-8", "replace")
        fields = dict(re.findall(r"^\s*(Absolute upper-left [XY]|Width|Height):\s*(-?\d+)", out, re.M))
        return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]), int(fields["Width"]),
                int(fields["Height"]))

    def key(self, *keys):
        self.x("xdotool", "key", "--delay", "40", *keys)

    def type(self, text):
        self.x("xdotool", "type", "--delay", "20", "--", text)

    def clipboard(self):
        self._alive()
        return self.x("xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING",
                      check=False).decode("utf-8", "replace")

    def snapshot(self, window, name):
        path = name if os.path.isabs(name) else os.path.join(self.workdir, name)
        self.x("import", "-window", str(window), path)
        return path

    def snapshot_root(self, name):
        try:
            self.snapshot("root", name)
        except Failure:
            pass

    # --- the program

    def pid(self):
        """wavwiden's own process id (under a wrapper, the wrapper's child),
        or None while it has not started."""
        if not self.wrapper:
            return self.app.pid
        if self._pid is None:
            try:
                with open(f"/proc/{self.app.pid}/task/{self.app.pid}/children") as f:
                    children = f.read().split()
            except OSError:
                children = []
            self._pid = int(children[0]) if children else None
        return self._pid

    def idle(self):
        """True when wavwiden's main thread waits in its event loop."""
        self._alive()
        pid = self.pid()
        if pid is None:
            return False
        task = f"/proc/{pid}/task/{pid}"
        try:
            with open(task + "/syscall") as f:
                call = f.read().split()[0]
            with open(task + "/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open(task + "/wchan") as f:
                wchan = f.read()
        except (OSError, IndexError):
            return False
        return state == "S" and (call in _WAITING_SYSCALLS or "poll" in wchan or "select" in wchan)

    def wait_idle(self, what="wavwiden to be idle"):
        def idle_twice():
            # A timer (the caret's blink) wakes the loop briefly: idle twice
            # in a row, 0.1 s apart, means it has nothing left to do.
            if not self.idle():
                return False
            time.sleep(0.1)
            return self.idle()
        wait_until(what, idle_twice)

    def memo(self):
        """What the report memo holds, copied out of it as a person would."""
        self.click(MEMO)
        self.key("ctrl+a", "ctrl+c")
        return self.clipboard().split("\n")

    def wait_memo(self, what, predicate):
        last = []

        def probe():
            nonlocal last
            last = self.memo()
            return predicate(last)
        try:
            wait_until(what, probe, interval=0.3)
        except Failure as failure:
            raise Failure(f"{failure}; the memo reads {last!r}") from None
        return last

    def set_name_field(self, dialog, text):
        """Replaces the file dialog's name field by `text`, and checks it."""
        bind_keysyms(self.display, text)
        for attempt in range(3):
            self.focus(dialog)
            self.key("ctrl+a")
            self.type(text)
            self.key("ctrl+a", "ctrl+c")
            got = self.clipboard()
            if got == text:
                return
            # Seen only before the keys were bound ahead (bind_keysyms); kept
            # so that a stray key costs a second try, not the test.
            sys.stderr.write(f"typed {text!r}, the field reads {got!r}; again\n")
        raise Failure(f"could not type {text!r} into the file dialog (it reads {got!r})")

    def choose_input(self, path):
        self.click(BUTTON1)
        dialog = self.wait_window(self.texts.open_title)
        self.set_name_field(dialog, path)
        self.key("Return")
        self.wait_gone(dialog, "the open dialog to close")
        # The dialog is gone before its handler goes on to read the file and
        # enable (2); a click meanwhile would find (2) still disabled.
        self.wait_idle("the input to be read")

    def choose_output(self, path=None):
        """Step (2): types `path` into the save dialog, or takes the name it
        proposes. Returns the name the dialog proposed."""
        self.click(BUTTON2)
        dialog = self.wait_window(self.texts.save_title)
        self.key("ctrl+a", "ctrl+c")
        proposal = self.clipboard()
        if path is not None:
            self.set_name_field(dialog, path)
        self.key("Return")
        self.wait_gone(dialog, "the save dialog to close")
        return proposal

    def answer_confirm(self, yes):
        box = self.wait_window(self.texts.confirm_title)
        self.key("alt+y" if yes else "alt+n")
        self.wait_gone(box, f"the box titled {self.texts.confirm_title} to close")

    def settle(self):
        """Returns once the program has handled every click and key so far.

        The memo is copied through the same event queue as the clicks, so
        once its text arrives everything before it is done."""
        self.wait_idle()
        return self.memo()

    def wait_converted(self, output, read_memo=True):
        """Waits for a finished conversion into `output`: a complete WAV file,
        the program idle again, the memo's last line the end message (unless
        the memo is to be left as the program left it)."""
        def probe():
            try:
                with open(output, "rb") as f:
                    head = f.read(46)
                    length = os.fstat(f.fileno()).st_size
            except OSError:
                return False
            if len(head) < 46:
                return False
            riff, data = struct.unpack_from("<I", head, 4)[0], struct.unpack_from("<I", head, 42)[0]
            return riff == length - 8 and data == length - 46 and self.idle()
        wait_until(f"a complete {output}", probe)
        if read_memo:
            done = self.texts.write_done
            self.wait_memo(f"{done!r} as the memo's last line", lambda lines: lines[-1] == done)

    def exit_with_button(self):
        self.click(BUTTON3)
        return self.wait_exit()

    def send_close(self, window):
        """The title bar's close box: WM_DELETE_WINDOW, sent as a window
        manager sends it."""
        protocols = self.x("xprop", "-id", str(window), "WM_PROTOCOLS").decode()
        if "WM_DELETE_WINDOW" not in protocols:
            raise Failure(f"window {window} does not take WM_DELETE_WINDOW: {protocols.strip()}")
        send_delete_window(self.display, window)

    def close_window(self):
        self.send_close(self.main)
        return self.wait_exit()

    def wait_exit(self):
        try:
            status = self.app.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            raise Failure(f"wavwiden still runs {WAIT:.0f} s after it was told to end") from None
        return status


# --- the close box, without a window manager

class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def send_delete_window(display, window):
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(_XEvent)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = xlib.XOpenDisplay(display.encode())
    if not dpy:
        raise Failure(f"cannot open display {display}")
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = xlib.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = xlib.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not xlib.XSendEvent(dpy, window, 0, 0, ctypes.byref(event)):
            raise Failure("XSendEvent refused WM_DELETE_WINDOW")
        xlib.XFlush(dpy)
    finally:
        xlib.XCloseDisplay(dpy)


# --- keys for characters that the keyboard lacks

def keysym_of(char):
    code = ord(char)
    return code if 0x20 <= code <= 0x7E or 0xA0 <= code <= 0xFF else 0x01000000 | code


def bind_keysyms(display, text):
    """Gives every character of `text` a key of its own on an unused keycode,
    as a keyboard with those keys would have.

    Without this xdotool binds a scratch key for each such character and
    unbinds it right after the key press, and the program may read the keymap
    of a neighbouring character by the time it handles the press."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    xlib.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
    xlib.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
    xlib.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                            ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
    xlib.XFree.argtypes = [ctypes.c_void_p]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = xlib.XOpenDisplay(display.encode())
    if not dpy:
        raise Failure(f"cannot open display {display}")
    try:
        low, high = ctypes.c_int(), ctypes.c_int()
        xlib.XDisplayKeycodes(dpy, ctypes.byref(low), ctypes.byref(high))
        count = high.value - low.value + 1
        per = ctypes.c_int()
        table = xlib.XGetKeyboardMapping(dpy, low.value, count, ctypes.byref(per))
        present = {table[i] for i in range(count * per.value)}
        unused = [low.value + k for k in range(count)
                  if all(table[k * per.value + j] == 0 for j in range(per.value))]
        xlib.XFree(table)
        wanted = []
        for char in text:
            sym = keysym_of(char)
            if sym not in present and sym not in wanted:
                wanted.append(sym)
        if len(wanted) > len(unused):
            raise Failure(f"the keyboard has {len(unused)} unused keys, {len(wanted)} characters need one")
        for keycode, sym in zip(unused, wanted):
            xlib.XChangeKeyboardMapping(dpy, keycode, 1, (ctypes.c_ulong * 1)(sym), 1)
        xlib.XSync(dpy, 0)
    finally:
        xlib.XCloseDisplay(dpy)
