#!/usr/bin/python3
"""A desktop client that is only a web view (webview.py: a window titled "WhatsApp" around a
WebKitGTK view, whose page lives in a web process of its own) showing the chat page at
web.whatsapp.com: what `scrivlo inspect` sees of it, that another site in the same window is no
chat however the window is titled, and the running program drafting a reply that Tab pastes in."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bed  # noqa: E402
from test_accessibility import expected_lines  # noqa: E402

# The identifiers that make a browser (src/ax/AXText.cpp); a web view must be none of them.
BROWSER_PREFIXES = ("com.apple.Safari", "com.google.Chrome", "org.chromium", "com.microsoft.edgemac",
                    "com.brave.Browser", "company.thebrowser.Browser", "org.mozilla.firefox", "com.vivaldi.Vivaldi",
                    "com.operasoftware.Opera", "com.microsoft.Edge", "com.opera.Opera")
REPLY = "Thanks for your message! We are open from 9 am to 6 pm."


class WebViewTest(bed.BedTestCase):
    browser = "webview"

    def inspect(self):
        status, data, result = self.bed.inspect(wait=5)
        self.assertEqual(status, 0, "scrivlo inspect found no focused element:\n%s%s" % (result.stdout, result.stderr))
        self.assertIsInstance(data, dict, "no JSON object:\n%s%s" % (result.stdout, result.stderr))
        return data

    def lines(self, data):
        conversation = data.get("conversation")
        self.assertIsNotNone(conversation, "no conversation read around the message box: %r" % data)
        return conversation["text"].split("\n")

    def test_message_box_is_a_chat_field_with_the_conversation_of_the_chat(self):
        b = self.bed
        b.open_chat()
        box = b.focus_message_box()
        self.assertNotEqual(box.get_process_id(), b.browser.pid, "the page is in WebKit's web process")
        data = self.inspect()
        self.assertEqual(data["role"], "AXTextArea")
        self.assertIs(data["isTextElement"], True)
        self.assertIs(data["isEmpty"], True)
        self.assertIs(data["isChatApp"], True, "the web client in a web view is a chat app: %r" % data)
        self.assertIs(data["isBrowserUIField"], False, "the message box is web content")
        self.assertEqual(data["pid"], b.browser.pid, "the page's field belongs to the window's program")
        self.assertFalse(data["appId"].startswith(BROWSER_PREFIXES), "the view is taken for a browser: %r" % data)
        x, y, width, height = bed.valid_extents(box)
        frame = data["frame"]
        self.assertEqual((round(frame["x"]), round(frame["y"]), round(frame["width"]), round(frame["height"])),
                         (x, y, width, height))
        self.assertEqual(self.lines(data), expected_lines(bed.chat_data()[0]))

    def test_conversation_follows_a_chat_switch(self):
        b = self.bed
        b.open_chat()
        tom = bed.chat_data()[1]
        b.click_chat(tom["name"])
        b.focus_message_box()
        self.assertEqual(self.lines(self.inspect()), expected_lines(tom))

    def test_another_site_in_a_window_titled_whatsapp_is_no_chat_app(self):
        b = self.bed
        b.open_form()
        b.focus_form_field("name")
        data = self.inspect()
        self.assertIs(data["isTextElement"], True)
        self.assertIs(data["isChatApp"], False, "the title says WhatsApp, the address does not: %r" % data)
        self.assertIs(data["isBrowserUIField"], False)

    def test_the_program_drafts_a_reply_that_tab_pastes_into_the_view(self):
        b = self.bed
        if "trayer" not in b.session.processes:
            b.session.start_tray()  # without one the settings window would open and take focus
        app = b.start_scrivlo(server_args=("--reply", REPLY))
        try:
            app.wait_log(r"launched, accessibility trusted = true")
            b.open_chat()
            b.focus_message_box()
            app.wait_log(r"focus -> AXTextArea in .*, textElement=true, chat app$")
            app.wait_log(r"drafting reply \(\d+ chars\)$")
            request = bed.wait_until(lambda: app.requests(), 20, "the reply request")[0]
            self.assertEqual(bed.request_conversation(request).split("\n"), expected_lines(bed.chat_data()[0]))
            bed.wait_until(lambda: bed.card_texts() == [REPLY], 20, "the reply's card")
            b.press("Tab")
            b.wait_for_draft(REPLY)
            app.wait_log(r"web field, inserting via paste$")
            for message in bed.chat_data()[0]["messages"]:
                if "text" in message:
                    self.assertNotIn(message["text"], app.log_text(), "the log carries the chat")
        finally:
            app.stop()


if __name__ == "__main__":
    bed.main()
