#!/usr/bin/python3
"""The suggestion panel on a real desktop: it never takes focus from the browser, and its key grab
takes plain Esc while it shows and plain Tab only while a card can be taken, and only their presses
(`scrivlo panel-demo`)."""
import contextlib
import os
import queue
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bed  # noqa: E402

PANEL_TITLE = "^Scrivlo suggestion$"


class PanelDemo:
    """`scrivlo panel-demo` in the bed's session: commands on its standard input, its reports
    ("shown", "accept N", "dismiss", "ok") read from its standard output."""

    def __init__(self, test_bed, above, cards):
        self.bed = test_bed
        root = tempfile.mkdtemp(prefix="panel-demo-", dir=test_bed.session.folder)
        self.log_path = os.path.join(root, "state", "Scrivlo", "Scrivlo.log")
        argv = [bed.program("SCRIVLO_BIN", "scrivlo"), "panel-demo", "--above", ",".join(str(v) for v in above)]
        for card in cards:
            argv += ["--card", card]
        logs = test_bed.session.logs
        self.stderr = open(os.path.join(logs, "panel-demo-%d.log" % len(os.listdir(logs))), "ab")
        self.popen = subprocess.Popen(argv, env=test_bed.scrivlo_env(root), stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=self.stderr, start_new_session=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.expect("shown")
        self.window = bed.wait_until(self._window, 20, "the panel window to be mapped")

    def _read(self):
        for raw in self.popen.stdout:
            self.lines.put(raw.decode("utf-8", "replace").strip())
        self.lines.put(None)

    def _window(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", PANEL_TITLE], env=self.bed.session.env,
                               capture_output=True, text=True).stdout.split()
        return found[-1] if found else None

    def expect(self, wanted, timeout=20):
        """The next report, which must be `wanted`."""
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("panel-demo said nothing within %d s (waiting for %r)" % (timeout, wanted))
        if line != wanted:
            raise AssertionError("panel-demo said %r, expected %r" % (line, wanted))

    def command(self, line, *replies):
        """Sends one command and waits for its reports, then its "ok"."""
        self.popen.stdin.write((line + "\n").encode())
        self.popen.stdin.flush()
        for reply in replies + ("ok",):
            self.expect(reply)

    def geometry(self):
        """(x, y, width, height) of the panel window on screen."""
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", self.window], env=self.bed.session.env,
                             capture_output=True, text=True, check=True).stdout
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def log_text(self):
        try:
            with open(self.log_path, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        if self.popen.poll() is None:
            self.popen.terminate()
            try:
                self.popen.wait(10)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait(10)
        self.stderr.close()


class PanelTest(bed.BedTestCase):
    def setUp(self):
        b = self.bed
        b.open_chat()
        b.clear_message_box()
        self.demos = []

    def tearDown(self):
        super().tearDown()
        for demo in self.demos:
            demo.stop()

    def show(self, *cards):
        box = bed.extents(self.bed.message_box())
        demo = PanelDemo(self.bed, box, cards)
        self.demos.append(demo)
        return demo

    def resting(self, demo):
        """The panel's geometry once its slide has ended: 10 points above the message box."""
        box_top = bed.extents(self.bed.message_box())[1]

        def settled():
            x, y, width, height = demo.geometry()
            return (x, y, width, height) if y + height == box_top - 10 else None
        return bed.wait_until(settled, 10, "the panel to come to rest 10 points above the box")

    def input_focus(self):
        return subprocess.run(["xdotool", "getwindowfocus"], env=self.bed.session.env, capture_output=True,
                              text=True).stdout.strip()

    def assert_typing_reaches_the_box(self, text, expected):
        self.bed.type_text(text)
        self.bed.wait_for_draft(expected)

    def test_panel_leaves_focus_and_typing_in_the_browser(self):
        b = self.bed
        b.type_text("Hi")
        b.wait_for_draft("Hi")
        focus = self.input_focus()
        demo = self.show("done:Hello! Your order ships today.")
        self.assertEqual(self.input_focus(), focus, "showing the panel moved keyboard focus")
        self.assertNotEqual(self.input_focus(), demo.window)
        self.assert_typing_reaches_the_box(" there", "Hi there")

        # Above the box, 10 points up, left edges aligned.
        x, y, _, height = self.resting(demo)
        self.assertEqual(x, bed.extents(b.message_box())[0])
        b.session.screenshot("panel-over-chat")

        # A click on the card text neither focuses the panel nor activates Scrivlo.
        b.keys.xdotool("mousemove", "--sync", str(x + 40), str(y + height // 2))
        b.keys.xdotool("click", "1")
        self.assertEqual(self.input_focus(), focus, "clicking the panel moved keyboard focus")
        b.focus_message_box()
        b.press("End")
        self.assert_typing_reaches_the_box("!", "Hi there!")

    def test_esc_and_tab_are_taken_only_as_the_rule_says(self):
        b = self.bed
        b.type_text("abc")
        b.wait_for_draft("abc")
        demo = self.show("streaming:Hello")

        # Nothing can be taken yet: Tab moves the browser's focus away from the box.
        b.press("Tab")
        b.type_text("x")
        b.focus_message_box()
        b.wait_for_draft("abc")
        b.press("End")

        demo.command("finish 0 Hello there")
        b.press("Tab")
        demo.expect("accept 0")
        self.assert_typing_reaches_the_box("d", "abcd")  # the Tab never reached the page

        # Caps Lock and Num Lock do not change the rule (no --clearmodifiers: the lock stays on).
        for lock in ("Caps_Lock", "Num_Lock"):
            b.keys.xdotool("key", lock)
            b.keys.xdotool("key", "Tab")
            demo.expect("accept 0")
            b.keys.xdotool("key", lock)

        # Shift+Tab belongs to the application.
        b.press("shift+Tab")
        b.type_text("y")
        b.focus_message_box()
        b.wait_for_draft("abcd")
        b.press("End")

        b.press("Escape")
        demo.expect("dismiss")

        # Hidden: Tab is the application's again.
        demo.command("hide")
        b.press("Tab")
        b.type_text("z")
        b.focus_message_box()
        b.wait_for_draft("abcd")
        demo.command("update 0 nothing") # no report of a key came before this answer

    def test_keys_typed_while_esc_is_held_reach_the_box(self):
        """Only the press of a taken key is swallowed: while Esc is still held the keyboard is the
        focused window's again, and the release goes there too."""
        b = self.bed
        demo = self.show("done:Hello")
        with auto_repeat_off(b.session.env["DISPLAY"]):  # one press, however long it is held
            b.keys.xdotool("keydown", "Escape")
            try:
                demo.expect("dismiss")
                b.type_text("a")
                b.wait_for_draft("a")
            finally:
                b.keys.xdotool("keyup", "Escape")
        demo.command("update 0 nothing")  # no second Esc came before this answer
        b.press("Escape")  # handing the keyboard back left the key grabbed for its next press
        demo.expect("dismiss")
        b.type_text("b")
        b.wait_for_draft("ab")

    def test_a_refused_grab_is_logged_and_the_buttons_still_work(self):
        b = self.bed
        self.show("done:Holds Tab and Esc")  # the first panel owns both keys
        second = self.show("done:Second panel")
        bed.wait_until(lambda: "could not create event tap (Tab/Esc shortcuts unavailable)" in second.log_text(), 10,
                       "the refused grab to be logged")
        # Its accept button: left in the footer, 16 points in from the card's edges.
        x, y, _, height = self.resting(second)
        b.keys.xdotool("mousemove", "--sync", str(x + 60), str(y + height - 16 - 14))
        b.keys.xdotool("click", "1")
        second.expect("accept 0")

    def test_translucent_with_a_compositor_and_shaped_without(self):
        """The corners show the page beneath, never black, and the window follows a compositor
        that starts or stops while Scrivlo runs."""
        b = self.bed
        demo = self.show("done:How the corners look")
        compositor = None
        try:
            for mode in ("opaque", "translucent", "opaque"):
                if mode == "translucent":
                    compositor = b.session.start_compositor()
                    bed.wait_until(lambda: compositor_running(b.session.env["DISPLAY"]), 10,
                                   "the compositor's selection")
                elif compositor is not None:
                    compositor.stop()
                    bed.wait_until(lambda: not compositor_running(b.session.env["DISPLAY"]), 10,
                                   "the compositor to go")
                demo.command("hide")
                demo.command("show", "shown")
                demo.command("mode", mode)
                demo.window = bed.wait_until(demo._window, 10, "the panel window to be mapped")
                x, y, _, _ = self.resting(demo)
                shot = b.session.screenshot("panel-" + mode)
                corner = subprocess.run(["convert", shot, "-format", "%%[pixel:p{%d,%d}]" % (x + 1, y + 1), "info:"],
                                        capture_output=True, text=True).stdout.strip()
                self.assertNotIn(corner, ("black", "srgb(0,0,0)", "rgb(0,0,0)"),
                                 "the rounded corner shows black (%s)" % mode)
        finally:
            if compositor is not None:
                compositor.stop()


def _libx11():
    import ctypes
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XAutoRepeatOff.argtypes = [ctypes.c_void_p]
    x11.XAutoRepeatOn.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


@contextlib.contextmanager
def auto_repeat_off(display):
    """The X server's key repeat off for the block: a held key is one press."""
    x11 = _libx11()
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise AssertionError("no display %s" % display)
    try:
        x11.XAutoRepeatOff(connection)
        x11.XSync(connection, 0)
        yield
    finally:
        x11.XAutoRepeatOn(connection)
        x11.XSync(connection, 0)
        x11.XCloseDisplay(connection)


def compositor_running(display):
    """Whether _NET_WM_CM_S0 has an owner, asked through libX11."""
    x11 = _libx11()
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        return False
    try:
        return x11.XGetSelectionOwner(connection, x11.XInternAtom(connection, b"_NET_WM_CM_S0", 0)) != 0
    finally:
        x11.XCloseDisplay(connection)


if __name__ == "__main__":
    bed.main()
