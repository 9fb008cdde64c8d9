#!/usr/bin/python3
"""test_whatsapp_page in Firefox ESR: the Lexical page's draft and conversation read by `scrivlo
inspect` and the real program's flow there."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bed  # noqa: E402
import test_whatsapp_page as whatsapp  # noqa: E402


class FirefoxWhatsAppInspectTest(whatsapp.WhatsAppInspectTest):
    browser = "firefox"


class FirefoxWhatsAppFlowTest(whatsapp.WhatsAppFlowTest):
    browser = "firefox"


if __name__ == "__main__":
    bed.main()
