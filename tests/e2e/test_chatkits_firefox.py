#!/usr/bin/python3
"""test_chatkits in Firefox ESR: the kit pages' conversation read by `scrivlo inspect` and the
real program's flow there."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bed  # noqa: E402
import test_chatkits as chatkits  # noqa: E402


class FirefoxKitInspectTest(chatkits.KitInspectTest):
    browser = "firefox"


class FirefoxKitFlowTest(chatkits.KitFlowTest):
    browser = "firefox"


if __name__ == "__main__":
    bed.main()
