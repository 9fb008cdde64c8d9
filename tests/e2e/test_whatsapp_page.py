#!/usr/bin/python3
"""Scrivlo on a chat page built the way the web chat client builds its own (pages/kits/whatsapp/):
its message box is a real Lexical editor (a div[role=textbox] holding one <p> per paragraph, the
placeholder an aria-hidden sibling), its bubbles carry the client's own structure (an empty
span[aria-label="Name:"], emoji as images inside the text, links, tick icons labelled " Read ",
a quoted block in a reply) and the chat opens with the encryption notice. In Chromium:
`scrivlo inspect --json` with the box empty and with a draft, and the real program's flow there (a
reply card for the empty box that a typed draft replaces, a rewrite taken with Tab and sent with
Enter from Lexical's own state). test_whatsapp_page_firefox runs the same in Firefox ESR."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bed  # noqa: E402
import test_chatkits as chatkits  # noqa: E402

REPLY = "Thanks Nadia, the scarf is kept for you until Saturday."
PREFIX = chatkits.PREFIX
DRAFT = "hello there draft"
NEW_DRAFT = "we close at six on saturday"
WAIT = 20  # seconds: generous, for a loaded two-core machine


def expected_lines(data):
    """The conversation as the reader should give it: the day label, then one line per message with
    its emoji kept (the image's alt text) and its link as text; no time, no tick label, nothing of a
    quoted block, no encryption notice, nothing of the chat list or of the message box. The header's
    name sits in a button, as the client draws it: a button's content is its label, no message."""
    return chatkits.message_lines(data["messages"])


def message_rows(doc):
    """The rows of the message list (div[role=application]), top to bottom."""
    for node in bed.walk(doc, 5000):
        named = (node.get_name() or "").startswith("Message list")
        if named and bed.attributes(node).get("xml-roles") == "application":
            return bed.children(node)
    return []


def bubble_text(row):
    """A bubble's message as the user reads it: its text element's text, an emoji image read as
    its alt text (the spacer that keeps the time clear reads as nothing)."""
    holder = next((node for node in bed.walk(row, 200) if bed.attributes(node).get("class") == "text-holder"), None)
    if holder is None:
        return None
    return _spelt(holder)


def _spelt(node):
    # Each U+FFFC stands for the embedded object its hyperlink names (Chromium's text leaves are
    # children too, but inline in the text, so the children cannot be counted off in order).
    text = bed.text_of(node) or ""
    links = node.get_hypertext_iface()
    out = []
    for offset, char in enumerate(text):
        if char != "\ufffc":
            out.append(char)
            continue
        index = links.get_link_index(offset) if links is not None else -1
        child = links.get_link(index).get_object(0) if index >= 0 else None
        if child is not None:
            out.append(child.get_name() or "" if child.get_role() == bed.Atspi.Role.IMAGE else _spelt(child))
    return "".join(out)


def watch(read, seconds):
    """Every value read() gave while polled for that long."""
    seen = set()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        seen.add(read())
        time.sleep(0.1)
    return seen


class WhatsAppPageTest(chatkits.KitTest):
    def page(self, draft=""):
        self.kit_page(bed.WHATSAPP, draft)

    def rows(self):
        return message_rows(self.bed.browser.document(self.bed.chat_url))

    def assertSentAsShown(self, text):
        """The box reads text over AT-SPI, and Enter sends exactly that: the page makes the new
        bubble from the editor's own state, which a write that only reached the DOM leaves behind."""
        b = self.bed
        b.wait_for_draft(text, timeout=WAIT)
        count = len(self.rows())
        b.press("Return")
        b.wait_for_draft("", timeout=WAIT)
        bed.wait_until(lambda: len(self.rows()) == count + 1, WAIT, "the sent message on the page")
        self.assertEqual(bubble_text(self.rows()[-1]), text, "the sent message, made from the editor's state")


class WhatsAppInspectTest(WhatsAppPageTest):
    def test_draft_and_conversation_as_the_user_sees_them(self):
        data = bed.whatsapp_data()
        expected = expected_lines(data)
        for draft in ("", DRAFT):
            box = "typed" if draft else "empty"
            self.page(draft)
            status, result, run = self.bed.inspect(wait=5)
            self.assertEqual(status, 0, run.stdout + run.stderr)
            self.assertIsNotNone(result, run.stdout + run.stderr)
            # Each reading on its own, so that one wrong does not hide the others.
            with self.case(box=box, read="isEmpty"):
                self.assertIs(result.get("isEmpty"), draft == "", "in %r" % (result,))
            with self.case(box=box, read="draft"):
                self.assertEqual(result.get("draft"), draft, "in %r" % (result,))
            with self.case(box=box, read="conversation"):
                conversation = result.get("conversation")
                self.assertIsNotNone(conversation, "no conversation read: %r" % (result,))
                self.assertConversation(conversation["text"], expected, data, draft)
                count = conversation.get("lines")
                self.assertEqual(count if isinstance(count, int) else len(count), len(expected), "the line count")
            if self.bed.kind == "chromium":
                # The reference walk, written on pyatspi, reads the same by the same rules.
                import chatwalk
                with self.case(box=box, read="reference walk"):
                    self.assertEqual(chatwalk.conversation_lines(self.bed.message_box()), expected)


class WhatsAppFlowTest(WhatsAppPageTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not cls.bed.session.processes.get("trayer"):
            cls.bed.session.start_tray()  # without one the settings window would open and take focus

    card_texts = staticmethod(bed.card_texts)
    wait_for_cards = chatkits.KitFlowTest.wait_for_cards

    def test_reply_replaced_by_a_draft_and_rewrite_sent_from_lexical_state(self):
        data = bed.whatsapp_data()
        with self.case(flow="flow"):
            self.bed.open_kit(bed.WHATSAPP)
            app = self.bed.start_scrivlo(server_args=("--prefix", PREFIX, "--reply", REPLY))
            try:
                self.flow(app, data)
            except AssertionError as error:
                if "the log has:" in str(error):
                    raise
                raise AssertionError("%s\nScrivlo's log:\n%s" % (error, app.log_text())) from None
            finally:
                app.stop()

    def flow(self, app, data):
        b = self.bed
        app.wait_log(r"launched, accessibility trusted = true")

        # The empty box gets a reply (what it is drafted from is WhatsAppInspectTest's concern).
        b.focus_message_box()
        b.wait_for_draft("")
        self.wait_for_cards([REPLY])
        b.session.screenshot("reply-card")
        replies = [r for r in app.requests() if chatkits.is_reply(r)]
        self.assertEqual(len(replies), 1)
        self.assertConversation(bed.request_conversation(replies[0]), expected_lines(data), data)

        # Typing over the reply card takes it away, and Tab then never writes the reply: the box
        # keeps the draft, or gets the rewrite of that draft.
        b.type_text(DRAFT)
        b.wait_for_draft(DRAFT)
        bed.wait_until(lambda: REPLY not in self.card_texts(), WAIT, "the reply card to go once a draft is typed")
        b.press("Tab")
        seen = watch(b.draft, 3)
        self.assertTrue(seen <= {DRAFT, PREFIX + DRAFT},
                        "after Tab the box read %r; expected only %r or its rewrite" % (sorted(seen), DRAFT))

        # A new draft gets its rewrite card; Tab writes the rewrite in, and Enter sends exactly it,
        # as the editor's own state holds it.
        b.clear_message_box()
        b.type_text(NEW_DRAFT)
        b.wait_for_draft(NEW_DRAFT)
        self.wait_for_cards([PREFIX + NEW_DRAFT])
        b.session.screenshot("rewrite-card")
        rewrites = [r for r in app.requests() if chatkits.drafts_of(r) == NEW_DRAFT]
        self.assertEqual(len(rewrites), 1)
        self.assertConversation(bed.request_conversation(rewrites[0]), expected_lines(data), data, NEW_DRAFT)
        b.press("Tab")
        self.assertSentAsShown(PREFIX + NEW_DRAFT)
        self.assertNotIn(data["placeholder"], [chatkits.drafts_of(r) for r in app.requests()])


if __name__ == "__main__":
    bed.main()
