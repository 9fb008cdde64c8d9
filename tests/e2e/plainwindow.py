#!/usr/bin/python3
"""A window with no accessibility tree (like many terminals): a text view whose text goes to the
file given, written anew when the window gets the keyboard and on every change."""
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def main(path):
    def write(*_):
        buffer = view.get_buffer()
        with open(path + ".part", "w", encoding="utf-8") as f:
            f.write(buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True))
        os.replace(path + ".part", path)

    window = Gtk.Window(title="Plain window")
    window.set_default_size(400, 200)
    view = Gtk.TextView()
    window.add(view)
    view.get_buffer().connect("changed", write)
    window.connect("focus-in-event", write)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    view.grab_focus()
    Gtk.main()


if __name__ == "__main__":
    main(sys.argv[1])
