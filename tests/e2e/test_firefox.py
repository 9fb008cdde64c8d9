#!/usr/bin/python3
"""The checks of test_accessibility and test_insertion in Firefox ESR, where it is installed."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bed  # noqa: E402
import test_accessibility as accessibility  # noqa: E402
import test_insertion as insertion  # noqa: E402

# Firefox folds a bubble's text into its section and has no static-text leaves; until the AT-SPI
# backend exposes each text run as a static-text child, no conversation is read there. These stay
# marked until then: once they pass, the unexpected success fails the module and the mark goes.
known_gap = unittest.expectedFailure


class FirefoxChatPageTest(accessibility.ChatPageTest):
    browser = "firefox"
    test_conversation_has_marks_and_no_noise = known_gap(accessibility.ChatPageTest.test_conversation_has_marks_and_no_noise)
    test_conversation_follows_a_chat_switch = known_gap(accessibility.ChatPageTest.test_conversation_follows_a_chat_switch)


class FirefoxLargePageTest(accessibility.LargePageTest):
    browser = "firefox"
    test_walk_limits_match_the_reference_walk = known_gap(accessibility.LargePageTest.test_walk_limits_match_the_reference_walk)


class FirefoxFormPageTest(accessibility.FormPageTest):
    browser = "firefox"


class FirefoxPasteInsertionTest(insertion.PasteInsertionTest):
    browser = "firefox"


if __name__ == "__main__":
    bed.main()
