#!/usr/bin/python3
"""test_wayland_gnome's flow with Wayland-native Firefox ESR."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bed  # noqa: E402
import test_wayland_gnome  # noqa: E402


class WaylandGnomeFirefoxTest(test_wayland_gnome.WaylandGnomeTest):
    browser = "firefox"



if __name__ == "__main__":
    bed.main()
