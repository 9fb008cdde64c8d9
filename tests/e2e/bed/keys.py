"""Keys, pointer and window activation on the bed's X display, through xdotool."""

import subprocess

from .atspi import valid_extents
from .processes import wait_until


class Xdotool:
    """Input as a user gives it on X: typed keys, pointer clicks, a window brought to the front."""

    def __init__(self, session):
        self.session = session

    def xdotool(self, *args):
        """Runs `xdotool ARGS`; AssertionError when it fails."""
        result = subprocess.run(["xdotool", *args], env=self.session.env, capture_output=True, text=True,
                                timeout=60)
        if result.returncode != 0:
            raise AssertionError("xdotool %s failed: %s" % (" ".join(args), result.stderr))

    def type_text(self, text, delay_ms=12):
        if not text.isascii():
            raise ValueError("xdotool types ASCII only; paste other text")
        self.xdotool("type", "--delay", str(delay_ms), "--", text)

    def press(self, *keys):
        """xdotool key names: Tab, shift+Tab, ctrl+l, Return."""
        for key in keys:
            self.xdotool("key", "--clearmodifiers", key)

    def click(self, accessible):
        """A left click in the middle of the element."""
        x, y, width, height = valid_extents(accessible)
        # No --sync: it waits for a motion event that never comes when the pointer is already there.
        self.xdotool("mousemove", str(x + width // 2), str(y + height // 2), "click", "1")

    def activate(self, pid):
        """Brings the newest visible window of process pid to the front."""
        windows = wait_until(lambda: self.session.x_windows("--onlyvisible", "--pid", str(pid)), 20,
                             "a visible browser window")
        try:
            subprocess.run(["xdotool", "windowactivate", "--sync", windows[-1]], env=self.session.env,
                           capture_output=True, timeout=20)
        except subprocess.TimeoutExpired:
            pass  # callers wait for the focus they need
