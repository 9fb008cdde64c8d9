#!/usr/bin/python3
"""The test bed itself: the chat page as the accessibility tree shows it, typing, chat switching,
the large page for the benchmarks, and the sign-in page."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bed  # noqa: E402


class ChatPageTest(bed.BedTestCase):
    def setUp(self):
        self.bed.open_chat()

    def test_typed_text_reads_back_and_empty_box_reads_empty(self):
        b = self.bed
        b.focus_message_box()
        self.assertEqual(b.draft(), "", "a fresh message box should read empty, not its placeholder")
        b.type_text("Hello from the bed")
        b.wait_for_draft("Hello from the bed")
        b.session.screenshot("typed")
        b.press("ctrl+a", "BackSpace")
        b.wait_for_draft("")

    def test_paste_carries_unicode_and_clipboard_reads_back(self):
        b = self.bed
        b.clipboard.set("Gr\u00fc\u00dfe \U0001F44B")
        self.assertEqual(b.clipboard.text(), "Gr\u00fc\u00dfe \U0001F44B")
        b.focus_message_box()
        b.press("ctrl+v")
        b.wait_for_draft("Gr\u00fc\u00dfe \U0001F44B")
        png = bed.sample_png()
        b.clipboard.set(image_png=png)
        self.assertIn("image/png", b.clipboard.targets())
        self.assertEqual(b.clipboard.read("image/png"), png)

    def test_bubbles_sit_on_their_sides_of_the_column(self):
        b = self.bed
        doc = b.browser.document(b.chat_url)
        box_x, _, box_width, _ = bed.extents(b.message_box())
        middle = box_x + box_width / 2
        texts = {s.get_name(): bed.extents(s) for s in bed.matches(doc, [bed.Atspi.Role.STATIC])}
        for message in bed.chat_data()[0]["messages"]:
            if "text" not in message:
                continue
            self.assertIn(message["text"], texts, "message missing from the accessible tree")
            x, _, width, _ = texts[message["text"]]
            if message["from"] == "in":
                self.assertLess(x + width, middle, "received message %r not on the left" % message["text"])
            else:
                self.assertGreater(x, middle, "sent message %r not on the right" % message["text"])

    def test_chat_list_switches_the_conversation(self):
        b = self.bed
        tom = bed.chat_data()[1]
        b.click_chat(tom["name"])
        doc = b.browser.document(b.chat_url)
        names = [s.get_name() for s in bed.matches(doc, [bed.Atspi.Role.STATIC])]
        self.assertIn(tom["messages"][1]["text"], names)
        self.assertNotIn(bed.chat_data()[0]["messages"][1]["text"], names,
                         "the first conversation should be gone after switching")
        self.assertTrue(bed.has_state(b.message_box(), bed.Atspi.StateType.FOCUSED),
                        "switching chats should focus the message box")

    def test_browser_comes_back_after_a_crash(self):
        b = self.bed
        os.kill(b.browser.pid, 9)
        bed.wait_until(lambda: not b.session.processes["browser"].running(), 10, "chromium to exit")
        starts = b.browser.starts
        b.open_chat()
        self.assertEqual(b.browser.starts, starts + 1)
        self.assertIsNotNone(b.message_box())

    def test_large_page_has_at_least_2500_accessible_nodes(self):
        b = self.bed
        b.open_chat("size=large")
        doc = b.browser.document(b.chat_url)
        count = sum(1 for _ in bed.walk(doc))
        self.assertGreaterEqual(count, 2500)


class ScrivloTest(bed.BedTestCase):
    def test_scrivlo_reaches_the_loopback_service(self):
        server, url = self.bed.start_test_server("--prefix", "Served: ")
        try:
            result = self.bed.run_scrivlo("rewrite", "hello from the bed", env={"SCRIVLO_API_URL": url})
        finally:
            server.stop()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.strip(), "Served: hello from the bed")


    def test_scrivlo_starts_trusted_in_the_bed(self):
        version = self.bed.run_scrivlo("--version").stdout.strip()
        app = self.bed.start_scrivlo()
        try:
            app.wait_log("launched, accessibility trusted = true")
            # The log's first line: the local date and time, the version and the kind of session.
            self.assertRegex(app.log_lines()[0], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} started %s, session x11$"
                             % re.escape(version))
        finally:
            app.stop()

    def test_trust_follows_the_desktops_accessibility_switch(self):
        """The switch is followed by its change signal, not read each second: turned off and on
        again by another program, the running Scrivlo sees both."""
        session = self.bed.session

        def switch(on):
            result = session.gdbus("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                                   "org.a11y.Status", "IsEnabled", "<%s>" % ("true" if on else "false"))
            self.assertEqual(result.returncode, 0, result.stderr)

        app = self.bed.start_scrivlo()
        try:
            app.wait_log(r"accessibility trusted -> true")
            for on in (False, True):
                since = len(app.log_lines())
                switch(on)
                app.wait_log(r"accessibility trusted -> %s$" % ("true" if on else "false"), since=since)
        finally:
            switch(True)
            app.stop()


class FormPageTest(bed.BedTestCase):
    def test_form_has_a_password_and_a_text_field(self):
        b = self.bed
        b.open_form()
        field = b.focus_form_field("name")
        b.type_text("Ada")
        bed.wait_until(lambda: bed.text_of(b.form_field("name")) == "Ada", 10, "the name field to read 'Ada'")
        self.assertEqual(field.get_role(), bed.Atspi.Role.ENTRY)
        self.assertEqual(b.form_field("password").get_role(), bed.Atspi.Role.PASSWORD_TEXT)
        b.session.screenshot("form")


if __name__ == "__main__":
    bed.main()
