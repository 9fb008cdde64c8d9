#!/usr/bin/python3
"""A desktop client on Qt WebEngine (qtwebview.py: PyQt6, identified as ZapZap, its page reaching
AT-SPI through Qt's own bridge, which tells no page address and offers no Collection) showing the
chat page: recognised as WhatsApp by who it is, its empty box read as empty, another site in it no
chat, a focus resting in its box found at start, and the whole flow: a reply for the empty box, a
typed draft's rewrite taken with Tab, with the user's clipboard back soon after the paste."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bed  # noqa: E402
from test_accessibility import expected_lines  # noqa: E402
from test_webview import BROWSER_PREFIXES  # noqa: E402

REPLY = "Thanks for your message! We are open from 9 am to 6 pm."
PREFIX = "Served: "
# The user's clipboard must be theirs again this soon after the paste (Chromium: under half a second).
CLIPBOARD_BACK_S = 0.5


class QtWebViewTest(bed.BedTestCase):
    browser = "qtwebview"

    def tearDown(self):
        for app in self.bed.scrivlos():
            app.stop()
        super().tearDown()

    def inspect(self):
        status, data, result = self.bed.inspect(wait=5)
        self.assertEqual(status, 0, "scrivlo inspect found no focused element:\n%s%s" % (result.stdout, result.stderr))
        self.assertIsInstance(data, dict, "no JSON object:\n%s%s" % (result.stdout, result.stderr))
        return data

    def start(self):
        b = self.bed
        if "trayer" not in b.session.processes:
            b.session.start_tray()  # without one the settings window would open and take focus
        app = b.start_scrivlo(server_args=("--prefix", PREFIX, "--reply", REPLY))
        app.wait_log(r"launched, accessibility trusted = true")
        return app

    def test_message_box_is_an_empty_chat_field_with_the_conversation(self):
        b = self.bed
        b.open_chat()
        box = b.focus_message_box()
        self.assertEqual(box.get_name(), "Type a message", "the box is named after its placeholder")
        data = self.inspect()
        self.assertEqual(data["role"], "AXTextArea")
        self.assertIs(data["isTextElement"], True)
        self.assertIs(data["isEmpty"], True, "the empty box reads its name: %r" % data)
        self.assertIs(data["isChatApp"], True, "the client is known by who it is: %r" % data)
        self.assertIs(data["isBrowserUIField"], False)
        self.assertEqual(data["pid"], b.browser.pid)
        self.assertFalse(data["appId"].startswith(BROWSER_PREFIXES), "the client is taken for a browser: %r" % data)
        self.assertEqual(data["conversation"]["text"].split("\n"), expected_lines(bed.chat_data()[0]))

    def test_another_site_in_the_client_is_no_chat_app(self):
        b = self.bed
        b.open_form()
        b.focus_form_field("name")
        data = self.inspect()
        self.assertIs(data["isTextElement"], True)
        self.assertIs(data["isChatApp"], False, "the client shows another site: %r" % data)

    def test_inspect_tells_how_to_show_the_page_of_a_client_started_without_it(self):
        b = self.bed
        bare = b.session.spawn("bare-client", ["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)), "qtwebview.py"),
                                               "--pages-port", str(b.pages.port), "--without-page-accessibility",
                                               b.chat_url])
        try:
            bed.wait_until(lambda: "loaded " in bare.log_text(), 60, "the client without page accessibility")
            b.keys.activate(bare.pid)
            status, data, result = b.inspect(wait=5)
            self.assertIn("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY=1", result.stderr,
                          "inspect says nothing of the hidden page: %r %r" % (data, result.stderr))
            self.assertIn("restart it", result.stderr)
        finally:
            b.session.processes.pop("bare-client").stop()

    def test_a_focus_resting_in_the_box_is_found_at_start(self):
        b = self.bed
        b.open_chat()
        b.focus_message_box()
        app = self.start()
        app.wait_log(r"focus -> AXTextArea in .*, textElement=true, chat app$")
        app.wait_log(r"drafting reply \(\d+ chars\)$")
        bed.wait_until(lambda: bed.card_texts() == [REPLY], 20, "the reply's card")

    def test_reply_then_rewrite_taken_with_tab_and_the_clipboard_given_back(self):
        b = self.bed
        b.open_chat()
        app = self.start()
        b.focus_message_box()
        app.wait_log(r"focus -> AXTextArea in .*, textElement=true, chat app$")
        request = bed.wait_until(lambda: app.requests(), 20, "the reply request")[0]
        self.assertEqual(bed.request_conversation(request).split("\n"), expected_lines(bed.chat_data()[0]))
        bed.wait_until(lambda: bed.card_texts() == [REPLY], 20, "the reply's card")
        b.press("Escape")
        bed.wait_until(lambda: bed.card_texts() == [], 10, "the reply's card to go")

        users = "the user's own clipboard"
        b.clipboard.set(users)
        draft = "can we deliver the cake on saturday"
        b.type_text(draft)
        b.wait_for_draft(draft)
        bed.wait_until(lambda: bed.card_texts() == [PREFIX + draft], 20, "the rewrite's card")
        tabbed = time.monotonic()
        b.press("Tab")
        pasted = taken = None
        deadline = time.monotonic() + 10
        # Only the time the clipboard changed hands is asked meanwhile: a read of its text would be
        # a fetch like the paste's.
        while time.monotonic() < deadline:
            if pasted is None and b.draft() == PREFIX + draft:
                pasted = time.monotonic()
                taken = b.clipboard.read("TIMESTAMP")  # the suggestion's
            if pasted is not None and b.clipboard.read("TIMESTAMP") != taken:
                break
            time.sleep(0.01)
        back = time.monotonic()
        self.assertIsNotNone(pasted, "the message box reads %r" % b.draft())
        self.assertEqual(b.clipboard.text(), users, "the user's clipboard was not put back")
        sys.stderr.write("clipboard back %.2f s after Tab, %.2f s after the paste was seen\n"
                         % (back - tabbed, back - pasted))
        self.assertLess(back - pasted, CLIPBOARD_BACK_S, "the clipboard stayed taken after the paste")
        b.wait_for_draft(PREFIX + draft)
        # A cleared box is empty again, whatever it reads: its name is no draft to rewrite.
        b.press("ctrl+a", "BackSpace")
        b.wait_for_draft("")
        asked = len(app.requests())
        time.sleep(2.5)  # past the quiet time after an insertion and a rewrite's wait
        drafts = [r["messages"][-1]["content"] for r in app.requests()[asked:]]
        self.assertFalse([d for d in drafts if "<draft>" in d], "the cleared box was rewritten: %r" % drafts)


if __name__ == "__main__":
    bed.main()
