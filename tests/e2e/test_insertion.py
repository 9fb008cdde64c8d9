#!/usr/bin/python3
"""Writing into the chat page's message box the way accepting a card does (select-all and paste
through XTest), with the user's clipboard, text or image, put back after the page took the paste;
no keys when focus went elsewhere before them; a clipboard owner that never answers holds nothing
up and its clipboard is not cleared."""
import ctypes
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bed  # noqa: E402

DRAFT = "can u tell me the price"
SUGGESTION = "Could you tell me the price? Gr\u00fc\u00dfe \u2713"
INSERT = bed.program("SCRIVLO_E2E_INSERT", "scrivlo-e2e-insert")

# An X client that takes the CLIPBOARD and never reads its events, so no request is ever answered.
HUNG_OWNER = r"""
import ctypes, sys, time
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
x.XCreateSimpleWindow.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XInternAtom.restype = ctypes.c_ulong
x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGetSelectionOwner.restype = ctypes.c_ulong
display = x.XOpenDisplay(None)
window = x.XCreateSimpleWindow(display, x.XDefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0)
clipboard = x.XInternAtom(display, b"CLIPBOARD", 0)
x.XSetSelectionOwner(display, clipboard, window, 0)
if x.XGetSelectionOwner(display, clipboard) != window:
    sys.exit("could not own the clipboard")
print("owning", flush=True)
sys.stdin.read()
"""


def autorepeat_off(display):
    """A starved xdotool holds a key past the repeat delay and types "meee"; no repeat, no doubles."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XAutoRepeatOff.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x.XOpenDisplay(display.encode())
    if connection:
        x.XAutoRepeatOff(connection)
        x.XCloseDisplay(connection)


class PasteInsertionTest(bed.BedTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        autorepeat_off(cls.bed.session.env["DISPLAY"])

    def setUp(self):
        self.bed.open_chat()
        self.bed.focus_message_box()
        self.bed.type_text(DRAFT)
        self.bed.wait_for_draft(DRAFT)

    def insert(self, text, *options):
        """scrivlo-e2e-insert TEXT; it keeps owning the restored clipboard until stopped."""
        root = tempfile.mkdtemp(prefix="insert-", dir=self.bed.session.folder)
        insertion = self.bed.start_scripted([INSERT, *options, text], root)
        self.addCleanup(insertion.stop)
        insertion.expect("inserted")
        self.log_path = os.path.join(root, "state", "Scrivlo", "Scrivlo.log")
        return insertion

    def log(self):
        with open(self.log_path, encoding="utf-8") as f:
            return f.read()

    def wait_log(self, line):
        bed.wait_until(lambda: os.path.exists(self.log_path) and line in self.log(), 20, "log line %r" % line)

    def test_text_replaces_the_draft_and_the_users_text_comes_back(self):
        users = "the user's own clipboard \u2603"
        self.bed.clipboard.set(users)
        insertion = self.insert(SUGGESTION)
        self.bed.wait_for_draft(SUGGESTION)
        insertion.expect("restored")
        self.assertEqual(self.bed.clipboard.text(), users, "the user's clipboard text was not put back")
        self.bed.session.screenshot("inserted")
        self.assertIn("web field, inserting via paste", self.log())
        self.assertNotIn(SUGGESTION, self.log(), "the log must not carry the inserted text")

    def test_users_image_comes_back(self):
        png = bed.sample_png(16, "blue")
        self.bed.clipboard.set(image_png=png)
        insertion = self.insert(SUGGESTION)
        self.bed.wait_for_draft(SUGGESTION)
        insertion.expect("restored")
        self.assertIn("image/png", self.bed.clipboard.targets())
        self.assertEqual(self.bed.clipboard.read("image/png"), png, "the user's image came back changed")

    def test_focus_switched_to_another_window_before_the_keys_leaves_it_alone(self):
        users = "kept"
        self.bed.clipboard.set(users)
        decoy = self.bed.start_scripted([INSERT, "--decoy", "decoy text"])
        self.addCleanup(decoy.stop)
        window = decoy.lines.get(timeout=20)
        self.assertTrue(window and window.startswith("window "), window)
        self.bed.focus_message_box()

        insertion = self.insert(SUGGESTION, "--switch-to", window.split()[1])
        insertion.expect("restored")
        decoy.send("text")
        decoy.expect("text decoy text")
        self.assertEqual(self.bed.draft(), DRAFT)
        self.assertEqual(self.bed.clipboard.text(), users)
        self.assertIn("paste aborted: focus moved", self.log())
        self.assertNotIn(SUGGESTION, self.log())

    def test_a_hung_clipboard_owner_holds_nothing_up_and_is_left_alone(self):
        owner = self.bed.start_scripted(["/usr/bin/python3", "-c", HUNG_OWNER])
        self.addCleanup(owner.stop)
        owner.expect("owning")

        insertion = self.insert(SUGGESTION)
        self.bed.wait_for_draft(SUGGESTION)
        self.wait_log("clipboard left alone: it could not be read")
        insertion.send("stall")
        stall = None
        while stall is None:
            line = insertion.lines.get(timeout=20)
            if line is None or line.startswith("stall "):
                stall = line
        # A blocked read holds the loop for 5 s; the probe gives up after half a second off it.
        self.assertLess(int(stall.split()[1]), 2500, stall)
        self.assertEqual(self.bed.clipboard.text(), SUGGESTION, "the clipboard was cleared or replaced")


if __name__ == "__main__":
    bed.main()
