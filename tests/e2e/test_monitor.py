#!/usr/bin/python3
"""The typing monitor on a real desktop: Chromium showing the chat page at web.whatsapp.com, the
loopback test server as the service, Scrivlo running with a tray host. A typed draft is prefetched,
shown and taken with Tab; an empty box gets a drafted reply; compare mode shows two cards; Tab in
another window is that window's; a reply is refused after a chat switch; and the log never carries
the texts of the chat."""
import csv
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bed  # noqa: E402
from test_accessibility import expected_lines  # noqa: E402

NEXT_MESSAGE = "One more thing: do you take card payments?"  # what the page's F9 has the customer write
REPLY = "Thanks for your message! We are open from 9 am to 6 pm."
PREFIX = "Served: "


class MonitorTest(bed.BedTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.bed.session.start_tray()  # without one the settings window would open and take focus

    def tearDown(self):
        for app in self.bed.scrivlos():
            self.assertLogHoldsNoChatText(app)
            app.stop()
        super().tearDown()

    # --- helpers -----------------------------------------------------------------------------

    def start(self, **preferences):
        # A chat the test before left on screen would be read, and its reply drafted, before this
        # test opens its own: start on the sign-in page.
        self.bed.open_form()
        app = self.bed.start_scrivlo(preferences=preferences, server_args=("--prefix", PREFIX, "--reply", REPLY))
        app.wait_log(r"launched, accessibility trusted = true")
        return app

    def open_chat(self, query=""):
        self.bed.open_chat(query)
        self.bed.focus_message_box()

    def choices(self, app):
        path = os.path.join(app.data_dir, "choices.csv")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8", newline="") as f:
            return list(csv.reader(f))

    STARTS = re.compile(r"^\S+ \S+ (prefetch started|rewrite requested|reply) \(")

    def request_starts(self, app):
        """The log lines of the requests Scrivlo started, each written as the request starts."""
        return [line for line in app.log_lines() if self.STARTS.search(line)]

    @staticmethod
    def draft_sent(request):
        """The draft a rewrite request carried to the service."""
        return request["messages"][-1]["content"].split("<draft>\n", 1)[1].split("\n</draft>", 1)[0]

    @staticmethod
    def conversation_sent(request):
        """The lines of the conversation a request carried to the service, or None."""
        text = bed.request_conversation(request)
        return None if text is None else text.split("\n")

    @staticmethod
    def card_texts():
        return bed.card_texts()

    def wait_for_cards(self, texts):
        try:
            bed.wait_until(lambda: sorted(self.card_texts()) == sorted(texts), 20, "cards reading %r" % texts)
        except AssertionError as error:
            apps = self.bed.scrivlos()
            raise AssertionError("%s; the cards read %r%s" % (error, self.card_texts(), "".join(
                "\nthe log has:\n%s%s" % (app.log_text(), app.threads()) for app in apps)))

    def assertLogHoldsNoChatText(self, app):
        log = app.log_text()
        texts = [REPLY, PREFIX.strip()]
        for chat in bed.chat_data():
            texts += [message["text"] for message in chat["messages"] if "text" in message]
        texts += getattr(self, "typed", [])
        for text in texts:
            self.assertNotIn(text, log)

    # --- tests -------------------------------------------------------------------------------

    def test_draft_is_prefetched_shown_and_taken_with_tab(self):
        b = self.bed
        app = self.start(assistantMode=False)
        self.open_chat()
        app.wait_log(r"focus -> AXTextArea in .*, textElement=true, chat app$")
        draft = "can we deliver the cake on saturday"
        self.typed = [draft]
        b.type_text(draft)
        b.wait_for_draft(draft)
        prefetch = app.wait_log(r"prefetch started \(%d chars, Claude Haiku 4\.5\)$" % len(draft))
        # The conversation sent along is the chat's, without the draft being rewritten.
        request = bed.wait_until(lambda: app.requests(), 10, "the rewrite request")[0]
        self.assertEqual(self.conversation_sent(request), expected_lines(bed.chat_data()[0]))
        app.wait_log(r"panel visible \(1 cards\)$", since=app.log_lines().index(prefetch))
        app.wait_log(r"Claude Haiku 4\.5 complete \(")
        self.wait_for_cards([PREFIX + draft])
        b.session.screenshot("rewrite-card")
        b.press("Tab")
        b.wait_for_draft(PREFIX + draft)
        rows = bed.wait_until(lambda: self.choices(app), 10, "a line in choices.csv")
        self.assertEqual(len(rows), 1)
        self.assertRegex(rows[0][0], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(rows[0][1:], ["anthropic/claude-haiku-4.5", rows[0][2], ""])
        self.assertRegex(rows[0][2], r"^\d+\.\d\d$")
        # Its own insertion starts nothing new. A request for it could only start once the quiet
        # time after an insertion (2 s) is over, and the program writes nothing that is bound to come
        # after that moment: wait it out, then check with the next edit, which must be requested
        # and must be the second request of all.
        time.sleep(3)
        self.assertEqual(len(self.request_starts(app)), 1)
        edited = PREFIX + draft + " please"
        self.typed.append(edited)
        b.type_text(" please")
        b.wait_for_draft(edited)
        app.wait_log(r"prefetch started \(%d chars, " % len(edited))
        self.assertEqual(len(self.request_starts(app)), 2)
        requests = bed.wait_until(lambda: len(app.requests()) >= 2 and app.requests(), 10, "the second request")
        self.assertEqual([self.draft_sent(r) for r in requests], [draft, edited])

    def test_empty_box_gets_a_reply_and_esc_keeps_it_away(self):
        b = self.bed
        app = self.start()
        self.open_chat()
        app.wait_log(r"drafting reply \(\d+ chars\)$")
        app.wait_log(r"reply \(\d+ chars, Claude Haiku 4\.5\)$")
        app.wait_log(r"panel visible \(1 cards\)$")
        app.wait_log(r"Claude Haiku 4\.5 complete \(")
        self.wait_for_cards([REPLY])
        b.session.screenshot("reply-card")
        b.press("Escape")
        # Dismissed: the panel goes and the same conversation is not drafted again.
        bed.wait_until(lambda: not self.card_texts(), 10, "the card to go")
        # A second draft of the same conversation would come from some later poll, and nothing the
        # program writes is bound to follow that poll: wait it out, then check with the customer's
        # next message, which must be drafted and must be the second request of all.
        time.sleep(3)
        self.assertEqual(sum("drafting reply (" in line for line in app.log_lines()), 1)
        self.assertEqual(len(app.requests()), 1)
        self.assertEqual(b.draft(), "")
        b.press("F9")  # the customer writes again
        app.wait_log(r"drafting reply \(\d+ chars\)$", since=app.log_lines().index(self.request_starts(app)[0]) + 1)
        self.assertEqual(sum("drafting reply (" in line for line in app.log_lines()), 2)
        requests = bed.wait_until(lambda: len(app.requests()) >= 2 and app.requests(), 10, "the second request")
        self.assertEqual(len(requests), 2)
        self.assertIn(NEXT_MESSAGE, self.conversation_sent(requests[1])[-1])
        self.assertNotIn(NEXT_MESSAGE, "\n".join(self.conversation_sent(requests[0])))

    def test_a_box_showing_a_drawn_placeholder_gets_a_reply(self):
        for mode in ("css", "sibling"):
            with self.subTest(placeholder=mode):
                app = self.start()
                try:
                    self.open_chat("placeholder=" + mode)
                    app.wait_log(r"drafting reply \(\d+ chars\)$")
                    request = bed.wait_until(lambda: app.requests(), 10, "the reply request")[0]
                    self.assertEqual(self.conversation_sent(request), expected_lines(bed.chat_data()[0]))
                    self.wait_for_cards([REPLY])
                    self.assertLogHoldsNoChatText(app)
                finally:
                    app.stop()  # the next mode's program must not meet this one

    def test_compare_mode_shows_two_cards(self):
        b = self.bed
        app = self.start(assistantMode=False, compareMode=True)
        self.open_chat()
        draft = "is the rye bread vegan"
        self.typed = [draft]
        b.type_text(draft)
        app.wait_log(r"prefetch started \(%d chars, Claude Haiku 4\.5 vs Gemini 2\.5 Flash Lite\)$" % len(draft))
        app.wait_log(r"panel visible \(2 cards\)$")
        self.wait_for_cards([PREFIX + draft, PREFIX + draft])
        b.session.screenshot("compare-cards")
        models = sorted(request["model"] for request in app.requests())
        self.assertEqual(models, ["anthropic/claude-haiku-4.5", "google/gemini-2.5-flash-lite"])

    def test_tab_in_another_window_is_that_windows(self):
        """The card waits while another application has keyboard focus, and Tab and Esc there are
        that application's; back in the chat, Tab takes the card."""
        b = self.bed
        app = self.start()
        self.open_chat()
        app.wait_log(r"panel visible \(1 cards\)$")
        app.wait_log(r"Claude Haiku 4\.5 complete \(")
        self.wait_for_cards([REPLY])
        # xev prints every key it gets: a window with no accessibility tree, like a terminal's.
        other = b.session.spawn("xev", ["stdbuf", "-oL", "xev", "-event", "keyboard", "-name", "Other application"])
        window = bed.wait_until(lambda: b.session.x_windows("--onlyvisible", "--name", "^Other application$"), 20,
                                "xev's window")[-1]
        b.keys.xdotool("windowactivate", "--sync", window)
        b.press("Tab")
        b.press("Escape")
        bed.wait_until(lambda: re.search(r"keysym 0xff09, Tab\).*keysym 0xff1b, Escape\)", read(other.log_path),
                                         re.S), 10, "Tab and Esc in the other window")
        self.assertEqual(b.draft(), "")
        other.stop()
        b.focus_message_box()
        b.press("Tab")
        b.wait_for_draft(REPLY)

    def test_reply_is_refused_after_a_chat_switch(self):
        b = self.bed
        app = self.start()
        self.open_chat()
        app.wait_log(r"Claude Haiku 4\.5 complete \(")
        app.wait_log(r"panel visible \(1 cards\)$")
        # Hold reply drafting still, so the card on screen is still the first chat's when Tab comes.
        app.set_preference("assistantMode", False)
        # Read when next used, which the program does not report: give it a few polls.
        time.sleep(1)
        # The next chat by keyboard: the message box keeps the focus, so the card stays on screen. A
        # click on the chat list can leave nothing focused for a tick, which hides the card at once.
        before = b.chat_texts()
        b.press("ctrl+Down")
        bed.wait_until(lambda: b.chat_texts() != before, 10, "the next chat")
        b.press("Tab")
        app.wait_log(r"accept blocked: only \d+% conversation overlap \(chat switch\)$")
        # Taking a card records the choice and starts the insertion in the same step that would
        # have logged this line: nothing of it may be there.
        self.assertEqual(self.choices(app), [])
        self.assertFalse([line for line in app.log_lines() if "inserting via" in line or "inserted via" in line])
        # The paste itself would land a moment later and leaves no mark of its own to wait for:
        # give it that moment.
        time.sleep(1.5)
        self.assertEqual(b.draft(), "")
        self.assertEqual(self.choices(app), [])


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


if __name__ == "__main__":
    bed.main()
