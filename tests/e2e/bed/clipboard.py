"""The session's CLIPBOARD through xclip: owned with a text or an image, read back by target."""

import os
import subprocess
import time

from .processes import wait_until


def sample_png(size=8, colour="red"):
    """A small PNG made by ImageMagick, for clipboard images."""
    return subprocess.run(["convert", "-size", "%dx%d" % (size, size), "xc:" + colour, "png:-"],
                          check=True, capture_output=True, timeout=30).stdout


class Clipboard:
    def __init__(self, session):
        self.session = session

    def set(self, text=None, image_png=None):
        """Owns the CLIPBOARD with xclip (UTF8_STRING or image/png; it serves until someone else
        takes it)."""
        name = "xclip-%d" % time.monotonic_ns()
        if image_png is not None:
            path = os.path.join(self.session.folder, name + ".png")
            with open(path, "wb") as f:
                f.write(image_png)
            argv = ["xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", path]
        else:
            path = os.path.join(self.session.folder, name + ".txt")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            argv = ["xclip", "-quiet", "-selection", "clipboard", "-t", "UTF8_STRING", "-i", path]
        self.session.spawn(name, argv)
        wait_until(lambda: self.targets(), 10, "xclip to own the clipboard")

    def targets(self):
        result = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"], env=self.session.env,
                                capture_output=True, text=True, timeout=10)
        return result.stdout.split() if result.returncode == 0 else []

    def read(self, target):
        """The clipboard's content as target, or None."""
        result = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target], env=self.session.env,
                                capture_output=True, timeout=10)
        return result.stdout if result.returncode == 0 else None

    def text(self):
        data = self.read("UTF8_STRING")
        return None if data is None else data.decode("utf-8", "replace")
