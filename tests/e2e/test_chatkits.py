#!/usr/bin/python3
"""Scrivlo on chat pages built from third-party chat UI kits (pages/kits/), in Chromium: what
`scrivlo inspect --json` reads as the conversation with the box empty and with a draft in it, and
the real program's flow there (a reply drafted for the empty box, Esc, a rewrite taken with Tab,
a message sent with Enter, a new reply after the customer answers) with what the service received.
test_chatkits_firefox runs the same in Firefox ESR.

The kits draw their pages their own way: chatscope's box is a contenteditable div whose placeholder
is CSS generated content; react-chat-elements' box is a textarea with a native placeholder, its
sent bubbles are floated right by margins and its times are generated content too."""
import contextlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bed  # noqa: E402

YOU, CUSTOMER = "\u00abyou\u00bb ", "\u00abcustomer\u00bb "
REPLY = "Thanks Maria, Saturday morning works well for the delivery."
PREFIX = "Served: "
DRAFT = "saturday morning would be best for us"
CONVERSATION_OPEN = "<conversation>\n"


def expected_lines(data, more=()):
    """The conversation as the reader should give it: the contact in the header (left), day labels
    unmarked, received messages «customer», sent ones «you», each message one line; no times,
    nothing of the chat list, nothing of the message box. Both browsers give the multi-line message
    as one text with an inner line feed, so it stays one line with that line feed inside: in the
    joined text its second half follows on a line of its own, without a mark."""
    return [CUSTOMER + data["contact"]] + message_lines(list(data["messages"]) + list(more))


def message_lines(messages):
    """One line a message: a day label unmarked, a received message «customer», a sent one «you»."""
    return [message["day"] if "day" in message else (CUSTOMER if message["from"] == "in" else YOU) + message["text"]
            for message in messages]


def is_reply(request):
    return request["messages"][-1]["content"].startswith(CONVERSATION_OPEN)


def drafts_of(request):
    content = request["messages"][-1]["content"]
    return content[len("<draft>\n"):content.index("\n</draft>")] if content.startswith("<draft>\n") else None


class KitTest(bed.BedTestCase):
    maxDiff = None

    @contextlib.contextmanager
    def case(self, **params):
        """A sub-test of the table, with a screenshot when it fails."""
        with self.subTest(**params):
            try:
                yield
            except Exception:
                self.bed.session.screenshot("failed-" + "-".join(str(value) for value in params.values()))
                raise

    def kit_page(self, kit, draft=""):
        """The kit's page afresh with its box focused and holding draft."""
        b = self.bed
        b.open_kit(kit)
        b.focus_message_box()
        b.wait_for_draft("")
        if draft:
            b.type_text(draft)
            b.wait_for_draft(draft)

    def assertConversation(self, text, expected, data, draft=""):
        """text: the conversation as read (its lines joined by line feeds); expected: its lines."""
        if text != "\n".join(expected):
            show = lambda lines: "\n".join("  %r" % (line,) for line in lines)
            self.fail("the conversation differs\nactual:\n%s\nexpected:\n%s"
                      % (show(text.split("\n")) if text is not None else "  None", show("\n".join(expected).split("\n"))))
        for leak in [data["placeholder"]] + ([draft] if draft else []):
            self.assertNotIn(leak, text)


class KitInspectTest(KitTest):
    def test_conversation_is_the_page_without_box_or_times(self):
        data = bed.kit_data()
        for kit in bed.KITS:
            for draft in ("", DRAFT):
                with self.case(kit=kit, box="typed" if draft else "empty"):
                    self.kit_page(kit, draft)
                    status, result, run = self.bed.inspect(wait=5)
                    self.assertEqual(status, 0, run.stdout + run.stderr)
                    conversation = (result or {}).get("conversation")
                    self.assertIsNotNone(conversation, "no conversation read: %r" % (result,))
                    expected = expected_lines(data)
                    self.assertConversation(conversation["text"], expected, data, draft)
                    count = conversation.get("lines")
                    self.assertEqual(count if isinstance(count, int) else len(count), len(expected),
                                     "the line count")


class KitFlowTest(KitTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not cls.bed.session.processes.get("trayer"):
            cls.bed.session.start_tray()  # without one the settings window would open and take focus

    @staticmethod
    def card_texts():
        return bed.card_texts()

    def wait_for_cards(self, texts):
        last = []

        def same():
            last[:] = [sorted(self.card_texts())]
            return last[0] == sorted(texts)
        try:
            bed.wait_until(same, 20, "cards")
        except AssertionError:
            raise AssertionError("the cards read %r, expected %r" % (last[0] if last else None, texts))

    def test_reply_rewrite_send_and_next_reply(self):
        data = bed.kit_data()
        for kit in bed.KITS:
            with self.case(kit=kit, flow="flow"):
                # The page first: Scrivlo sees no box of an earlier page on the way.
                self.bed.open_kit(kit)
                app = self.bed.start_scrivlo(server_args=("--prefix", PREFIX, "--reply", REPLY))
                try:
                    self.flow(app, kit, data)
                except AssertionError as error:
                    if "the log has:" in str(error):
                        raise
                    raise AssertionError("%s\nScrivlo's log:\n%s" % (error, app.log_text())) from None
                finally:
                    app.stop()

    def flow(self, app, kit, data):
        b = self.bed
        app.wait_log(r"launched, accessibility trusted = true")
        expected = expected_lines(data)

        # The empty box gets a reply, drafted from the conversation alone.
        since = len(app.log_lines())
        b.focus_message_box()
        b.wait_for_draft("")
        app.wait_log(r"drafting reply \(\d+ chars\)$", since=since)
        self.wait_for_cards([REPLY])
        replies = [r for r in app.requests() if is_reply(r)]
        self.assertEqual(len(replies), 1)
        self.assertConversation(bed.request_conversation(replies[0]), expected, data)
        b.press("Escape")
        bed.wait_until(lambda: not self.card_texts(), 10, "the reply card to go")
        self.assertEqual(b.draft(), "")

        # A draft is rewritten with the conversation as background, and Tab takes the rewrite.
        since = len(app.log_lines())
        b.type_text(DRAFT)
        b.wait_for_draft(DRAFT)
        app.wait_log(r"prefetch started \(%d chars, " % len(DRAFT), since=since)
        self.wait_for_cards([PREFIX + DRAFT])
        rewrites = [r for r in app.requests() if drafts_of(r) == DRAFT]
        self.assertEqual(len(rewrites), 1)
        self.assertConversation(bed.request_conversation(rewrites[0]), expected, data, DRAFT)
        b.press("Tab")
        b.wait_for_draft(PREFIX + DRAFT)

        # Enter sends it: the box is empty again and the conversation ends with it. The customer
        # answers (F9), and a new reply is drafted from the whole conversation.
        b.press("Return")
        b.wait_for_draft("")
        bed.wait_until(lambda: b.page_has_text(PREFIX + DRAFT), 10, "the sent message on the page")
        since = len(app.log_lines())
        count = len(app.requests())
        b.press("F9")
        answer = data["incoming"][0]
        bed.wait_until(lambda: b.page_has_text(answer), 10, "the received message on the page")
        app.wait_log(r"drafting reply \(\d+ chars\)$", since=since)
        self.wait_for_cards([REPLY])
        replies = [r for r in app.requests()[count:] if is_reply(r)]
        self.assertEqual(len(replies), 1)
        self.assertConversation(bed.request_conversation(replies[0]),
                                expected_lines(data, [{"from": "out", "text": PREFIX + DRAFT},
                                                      {"from": "in", "text": answer}]), data)
        # Only typed text was ever sent as a draft: an empty box showing its placeholder is no draft.
        self.assertNotIn(data["placeholder"], [drafts_of(r) for r in app.requests()])


if __name__ == "__main__":
    bed.main()
