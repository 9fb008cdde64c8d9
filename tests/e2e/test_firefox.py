#!/usr/bin/python3
"""The checks of test_accessibility and test_insertion in Firefox ESR, where it is installed.
Firefox has no static-text leaves of its own: the conversation reads come from the text runs that
Scrivlo's AT-SPI backend exposes in their place."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bed  # noqa: E402
import test_accessibility as accessibility  # noqa: E402
import test_insertion as insertion  # noqa: E402
import test_monitor as monitor  # noqa: E402


class FirefoxChatPageTest(accessibility.ChatPageTest):
    browser = "firefox"


class FirefoxPlaceholderTest(accessibility.PlaceholderTest):
    browser = "firefox"


class FirefoxLargePageTest(accessibility.LargePageTest):
    browser = "firefox"


class FirefoxFormPageTest(accessibility.FormPageTest):
    browser = "firefox"


class FirefoxRepeatedReadTest(accessibility.RepeatedReadTest):
    browser = "firefox"


class FirefoxPasteInsertionTest(insertion.PasteInsertionTest):
    browser = "firefox"


class FirefoxMonitorTest(monitor.MonitorTest):
    """The real program's flow in Firefox: rewrite and Tab, an empty box's reply and Esc."""
    browser = "firefox"


if __name__ == "__main__":
    bed.main()
