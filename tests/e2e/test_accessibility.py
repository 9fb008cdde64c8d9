#!/usr/bin/python3
"""What Scrivlo sees of a real browser (`scrivlo inspect --json`): the chat page's message box, the
address bar, a password field, and the conversation with its marks, compared with the page's own
data and with a plain pyatspi walk of the same tree."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bed  # noqa: E402

YOU, CUSTOMER = "\u00abyou\u00bb ", "\u00abcustomer\u00bb "
APP_IDS = {"chromium": "org.chromium.Chromium", "firefox": "org.mozilla.firefox"}


def expected_lines(chat):
    """The conversation of one chat as the reader should give it: the contact's name in the header
    (left), date labels unmarked, received messages «customer», sent ones «you»; no times, no
    "online", no unread banner."""
    lines = [CUSTOMER + chat["name"]]
    for message in chat["messages"]:
        if "day" in message:
            lines.append(message["day"])
        elif "text" in message:
            lines.append((CUSTOMER if message["from"] == "in" else YOU) + message["text"])
    return lines


def generated_chat(chat, count):
    """The first chat as the page's size=large makes it: `count` generated messages, with a day label
    every 50, put in before its three newest."""
    messages = list(chat["messages"])
    for i in range(count):
        if i % 50 == 0:
            messages.insert(len(messages) - 3, {"day": "DAY %d" % (i // 50 + 1)})
        messages.insert(len(messages) - 3, {"from": "out" if i % 3 == 0 else "in",
                                            "text": "Earlier message %d about the weekly bread order" % (i + 1)})
    return dict(chat, messages=messages)


class InspectTest(bed.BedTestCase):
    def inspect(self):
        status, data, result = self.bed.inspect(wait=5)
        self.assertEqual(status, 0, "scrivlo inspect found no focused element:\n%s%s" % (result.stdout, result.stderr))
        self.assertIsInstance(data, dict, "scrivlo inspect --json printed no JSON object:\n%s%s"
                              % (result.stdout, result.stderr))
        return data

    def conversation(self, data):
        conversation = data.get("conversation")
        self.assertIsNotNone(conversation, "no conversation read around the message box: %r" % data)
        lines = conversation["text"].split("\n")
        count = conversation.get("lines")
        self.assertEqual(count if isinstance(count, int) else len(count), len(lines),
                         "the line count does not match the text")
        return lines

    def assert_reads_like_reference(self, lines):
        """A plain pyatspi walk of the same tree (Chromium's text leaves, Firefox's text runs) reads the same."""
        import chatwalk
        self.assertEqual(lines, chatwalk.conversation_lines(self.bed.message_box()),
                         "Scrivlo and a plain pyatspi walk of the same tree read differently")


class ChatPageTest(InspectTest):
    def setUp(self):
        self.bed.open_chat()
        self.bed.focus_message_box()

    def test_message_box_is_a_text_element_of_a_chat_app_not_browser_ui(self):
        data = self.inspect()
        self.assertEqual(data["role"], "AXTextArea")
        self.assertIs(data["isTextElement"], True)
        self.assertIs(data["isChatApp"], True, "the page at web.whatsapp.com should be a chat app")
        self.assertIs(data["isBrowserUIField"], False, "the message box is web content")
        self.assertEqual(data["appId"], APP_IDS[self.bed.kind])
        self.assertEqual(data["pid"], self.bed.browser.pid)
        x, y, width, height = bed.valid_extents(self.bed.message_box())
        frame = data["frame"]
        self.assertEqual((round(frame["x"]), round(frame["y"]), round(frame["width"]), round(frame["height"])),
                         (x, y, width, height), "frame differs from the box's screen extents")

    def test_address_bar_is_browser_ui(self):
        self.bed.press("ctrl+l")
        bed.wait_until(lambda: not bed.in_web_content(self.bed.browser.focused()), 10,
                       "the address bar to take focus")
        data = self.inspect()
        self.assertIs(data["isBrowserUIField"], True, "the address bar is the browser's own field: %r" % data)
        self.assertIn(data["role"], ("AXTextField", "AXComboBox", "AXSearchField", "AXTextArea"))

    def test_conversation_has_marks_and_no_noise(self):
        lines = self.conversation(self.inspect())
        maria = bed.chat_data()[0]
        self.assertEqual(lines, expected_lines(maria))
        self.assert_reads_like_reference(lines)

    def test_conversation_follows_a_chat_switch(self):
        tom = bed.chat_data()[1]
        self.bed.click_chat(tom["name"])
        lines = self.conversation(self.inspect())
        self.assertEqual(lines, expected_lines(tom))


class PlaceholderTest(InspectTest):
    """However the page draws "Type a message" (a CSS placeholder inside the box, an element of its
    own over the box), the box reads as empty and neither it nor the draft is a conversation line."""

    def test_a_drawn_placeholder_is_no_text_and_no_line(self):
        b = self.bed
        maria = bed.chat_data()[0]
        draft = "Can you hold two loaves for me"
        for mode in ("css", "sibling", "aria"):
            with self.subTest(placeholder=mode):
                b.open_chat("placeholder=" + mode)
                b.focus_message_box()
                data = self.inspect()
                self.assertIs(data["isEmpty"], True, "the box showing only its placeholder is not empty")
                lines = self.conversation(data)
                self.assertEqual(lines, expected_lines(maria))
                self.assert_reads_like_reference(lines)
                b.type_text(draft)
                b.wait_for_draft(draft)
                data = self.inspect()
                self.assertIs(data["isEmpty"], False)
                self.assertEqual(self.conversation(data), expected_lines(maria), "the draft became a line")


class LargePageTest(InspectTest):
    def test_walk_limits_match_the_reference_walk(self):
        self.bed.open_chat("size=large")
        self.bed.focus_message_box()
        lines = self.conversation(self.inspect())
        self.assertEqual(len(lines), 60, "a long conversation gives its last 60 lines")
        # The node, depth and line limits cut the walk where the reference's cut it.
        self.assert_reads_like_reference(lines)

    def test_the_newest_messages_survive_the_node_limit(self):
        # A long chat list and conversation: far more elements than one read visits.
        self.bed.open_chat("size=large&chats=350&messages=380")
        self.bed.focus_message_box()
        lines = self.conversation(self.inspect())
        self.assertEqual(lines, expected_lines(generated_chat(bed.chat_data()[0], 380))[-60:])
        self.assert_reads_like_reference(lines)


class RepeatedReadTest(InspectTest):
    """One process reading the conversation again and again, as the monitor does while the box is
    empty: what the backend keeps between reads never hides a change of the page."""

    def read(self, reader, timeout=60):
        """The conversation's lines; self.reads: how the backend answered its bulk reads so far
        ([whole, updated, kept])."""
        import json
        import queue
        reader.send("read")
        try:
            line = reader.lines.get(timeout=timeout)
        except queue.Empty:
            self.fail("scrivlo-e2e-read gave no answer within %d s" % timeout)
        self.assertIsNotNone(line, "scrivlo-e2e-read ended")
        data = json.loads(line)
        self.reads = data.get("reads")
        return data.get("text", "").split("\n")

    def reader(self):
        reader = self.bed.start_scripted([bed.program("SCRIVLO_E2E_READ", "scrivlo-e2e-read")])
        self.addCleanup(reader.stop)
        reader.expect("ready")
        return reader

    def reads_like_reference(self, lines):
        """The lines are those of a plain pyatspi walk (Chromium's text leaves, Firefox's text runs)."""
        import chatwalk
        return lines == chatwalk.conversation_lines(self.bed.message_box())

    def test_a_sent_message_is_seen_by_the_next_read(self):
        b = self.bed
        b.open_chat()
        b.focus_message_box()
        reader = self.reader()
        first = self.read(reader)
        self.assertEqual(first, expected_lines(bed.chat_data()[0]))
        self.assertEqual(self.read(reader), first, "an unchanged page reads the same")
        sent = "Fresh line from the repeated read test"
        b.type_text(sent)
        b.press("Return")
        bed.wait_until(lambda: self.read(reader) == first + [YOU + sent], 20, "the sent message in the read")
        self.assertTrue(self.reads_like_reference(self.read(reader)))

    def test_a_draft_an_edit_and_a_received_message_are_seen_by_the_next_read(self):
        b = self.bed
        b.open_chat()
        b.focus_message_box()
        reader = self.reader()
        lines = expected_lines(bed.chat_data()[0])
        self.assertEqual(self.read(reader), lines)
        updates = self.reads[1]
        draft = "Draft words in the box"
        edited = "Edited: could you deliver at noon instead?"
        received = "One more thing: do you take card payments?"
        newest_received = max(i for i, line in enumerate(lines) if line.startswith(CUSTOMER))

        def edit(lines):
            return lines[:newest_received] + [CUSTOMER + edited] + lines[newest_received + 1:]

        # The draft stays in the box throughout: it is never a line of the conversation.
        steps = [("a typed draft", lambda: b.type_text(draft), lambda: b.draft() == draft, lambda lines: lines),
                 # The page changes the text node's data: no element comes or goes.
                 ("an edited message", lambda: b.press("F8"), lambda: any(edited in text for text in b.chat_texts()),
                  edit),
                 ("a received message", lambda: b.press("F9"), lambda: any(received in text for text in b.chat_texts()),
                  lambda lines: lines + [CUSTOMER + received])]
        for what, act, on_page, change in steps:
            act()
            bed.wait_until(on_page, 20, what + " on the page")
            lines = change(lines)
            bed.wait_until(lambda: self.read(reader) == lines and self.reads_like_reference(self.read(reader)),
                           20, what + " in the read")
        if b.kind == "chromium":
            self.assertGreater(self.reads[1], updates, "no read brought the kept tree up to date: each was read whole")

    def test_a_stopped_browser_neither_hangs_reads_nor_ends_them(self):
        import signal
        b = self.bed
        b.open_chat()
        b.focus_message_box()
        reader = self.reader()
        first = self.read(reader)
        pid = b.browser.pid
        os.kill(pid, signal.SIGSTOP)
        try:
            # Unbounded, one call to a stopped application waits 25 s; bounded, a read fails at once.
            for _ in range(3):
                self.assertEqual(self.read(reader, timeout=10), [""], "a read of a stopped browser gave text")
        finally:
            os.kill(pid, signal.SIGCONT)
        bed.wait_until(lambda: self.read(reader) == first, 20, "the conversation again once the browser runs")

    def test_a_scrolled_column_reads_like_the_reference(self):
        import chatwalk
        b = self.bed
        b.open_chat("size=large")
        b.focus_message_box()
        reader = self.reader()
        self.assertEqual(self.read(reader), chatwalk.conversation_lines(b.message_box()))
        column = next(node for node in bed.matches(b.browser.document()) if node.get_name() == "Message list")
        # Chromium's newest text leaf; Firefox has none, its newest element moves with the column too.
        newest = (bed.matches(column, [bed.Atspi.Role.STATIC]) or bed.matches(column))[-1]
        before = bed.valid_extents(newest)
        x, y, width, height = bed.valid_extents(column)
        b.keys.xdotool("mousemove", str(x + width // 2), str(y + height // 2), "click", "--repeat", "5", "4")
        bed.wait_until(lambda: bed.valid_extents(newest) != before, 20, "the column to scroll")
        self.assertEqual(self.read(reader), chatwalk.conversation_lines(b.message_box()))


class FormPageTest(InspectTest):
    def test_fields_on_another_site(self):
        self.bed.open_form()
        for field, role, is_text in (("password", "AXSecureTextField", False), ("name", "AXTextField", True)):
            with self.subTest(field=field):
                self.bed.focus_form_field(field)
                data = self.inspect()
                self.assertEqual(data["role"], role)
                self.assertIs(data["isTextElement"], is_text)
                self.assertIs(data["isChatApp"], False, "a page on another host is no chat app")
                self.assertIs(data["isBrowserUIField"], False)


if __name__ == "__main__":
    bed.main()
