#!/usr/bin/python3
"""Scrivlo on a GNOME Wayland session with Wayland-native Chromium (test_wayland_gnome_firefox: Firefox
ESR): Scrivlo's own windows on XWayland, the browser's keys and insertion through
Scrivlo's IBus engine, the card placed by the caret the engine reports. A typed draft is
prefetched and shown above the box, Tab inserts the served rewrite without touching the clipboard,
Esc dismisses, a Tab with no card and a Shift+Tab with one reach the page, the empty box gets a
drafted reply."""
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bed  # noqa: E402
from bed import gnome  # noqa: E402

REPLY = "Thanks for your message! We are open from 9 am to 6 pm."
PREFIX = "Served: "
GAP = 10  # points between the card's bottom edge and the box


class WaylandGnomeTest(gnome.GnomeBedTestCase):
    browser = True  # Chromium; test_wayland_gnome_firefox runs the same with Firefox ESR

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.bed.session.start_tray()  # without one the settings window would open and take focus

    def tearDown(self):
        for app in self.bed.scrivlos():
            app.stop()
        super().tearDown()

    def start(self, **preferences):
        # A chat the test before left on screen would be read, and its reply drafted, before this
        # test opens its own: start on the sign-in page.
        self.bed.open_form()
        app = self.bed.start_scrivlo(preferences=preferences, server_args=("--prefix", PREFIX, "--reply", REPLY))
        app.wait_log(r"launched, accessibility trusted = true")
        return app

    def open_chat(self):
        self.bed.open_chat()
        self.bed.focus_message_box()

    def panel_frame(self, app):
        """Scrivlo's panel on screen (x, y, width, height): an XWayland window, so X tells."""
        for window in self.bed.session.x_windows("--onlyvisible", "--pid", str(app.process.pid)):
            try:
                out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=self.bed.session.env,
                                     capture_output=True, text=True, timeout=5).stdout
            except subprocess.TimeoutExpired:
                continue
            values = dict(line.split("=", 1) for line in out.split())
            if int(values.get("HEIGHT", 0)) > 40:  # not the tray icon
                return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        return None

    def test_inspect_reports_the_session_the_backend_and_the_engine(self):
        b = self.bed
        self.open_chat()
        b.type_text("hi")
        b.wait_for_draft("hi")
        status, data, result = b.inspect()
        self.assertEqual(status, 0, result.stderr)
        caret = b.engine_state()[1]
        self.assertIsNotNone(caret)
        self.assertEqual({k: data[k] for k in ("sessionType", "displayBackend", "engineActive", "caret", "advice")},
                         {"sessionType": "wayland (GNOME)", "displayBackend": "wayland", "engineActive": True,
                          "caret": dict(zip(("x", "y", "width", "height"), caret)), "advice": None})
        b.press("ctrl+a", "BackSpace")
        b.wait_for_draft("")

    def test_draft_is_shown_above_the_box_and_taken_with_tab(self):
        b = self.bed
        app = self.start(assistantMode=False)
        self.open_chat()
        app.wait_log(r"focus -> AXTextArea in .*, textElement=true, chat app$")
        b.clipboard.set("the user's own clipboard")
        draft = "can we deliver the cake on saturday"
        b.type_text(draft)
        b.wait_for_draft(draft)
        app.wait_log(r"prefetch started \(%d chars, Claude Haiku 4\.5\)$" % len(draft))
        app.wait_log(r"panel visible \(1 cards\)$")
        bed.wait_until(lambda: bed.card_texts() == [PREFIX + draft], 20, "the served rewrite on the card")
        b.session.screenshot("wayland-rewrite-card")
        # The card's bottom edge 10 points above the box, its left edge at the box's. AT-SPI gives the
        # box and the caret relative to the window; the engine gives the caret on screen.
        _, caret = b.engine_state()
        box = bed.extents(b.message_box())
        text = b.message_box().get_text_iface()
        last = text.get_character_extents(text.get_character_count() - 1, bed.Atspi.CoordType.SCREEN)
        dx, dy = caret[0] - (last.x + last.width), caret[1] - last.y
        frame = bed.wait_until(lambda: self.panel_frame(app), 10, "the panel's window")
        self.assertEqual((frame[0], frame[1] + frame[3]), (box[0] + dx, box[1] + dy - GAP),
                         "card %r, box %r moved by %r" % (frame, box, (dx, dy)))
        b.press("Tab")
        b.wait_for_draft(PREFIX + draft)
        app.wait_log(r"inserted via the input method$")
        self.assertEqual(b.clipboard.text(), "the user's own clipboard")
        b.press("ctrl+a", "BackSpace")
        b.wait_for_draft("")

    def test_esc_dismisses_and_a_tab_without_a_card_reaches_the_page(self):
        b = self.bed
        app = self.start(assistantMode=False)
        self.open_chat()
        draft = "is the rye bread vegan"
        b.type_text(draft)
        app.wait_log(r"panel visible \(1 cards\)$")
        bed.wait_until(lambda: bed.card_texts() == [PREFIX + draft], 20, "the card")
        b.press("Escape")
        bed.wait_until(lambda: not bed.card_texts(), 10, "the card to go")
        self.assertEqual(b.draft(), draft)
        # No card: Tab is the page's (it moves focus out of the box).
        b.press("Tab")
        bed.wait_until(lambda: not bed.has_state(b.message_box(), bed.Atspi.StateType.FOCUSED), 10,
                       "Tab to move focus out of the box")
        self.assertEqual(b.draft(), draft)
        self.bed.focus_message_box()
        b.press("ctrl+a", "BackSpace")
        b.wait_for_draft("")

    def test_shift_tab_passes_while_a_card_is_shown(self):
        b = self.bed
        app = self.start(assistantMode=False)
        self.open_chat()
        draft = "do you have oat milk"
        b.type_text(draft)
        bed.wait_until(lambda: bed.card_texts() == [PREFIX + draft], 20, "the card")
        b.press("shift+Tab")  # only a plain Tab is taken: this one is the page's
        bed.wait_until(lambda: not bed.has_state(b.message_box(), bed.Atspi.StateType.FOCUSED), 10,
                       "shift+Tab to move focus out of the box")
        self.assertEqual(b.draft(), draft)
        self.assertEqual(sum("inserted via" in line for line in app.log_lines()), 0)
        self.bed.focus_message_box()
        b.press("ctrl+a", "BackSpace")
        b.wait_for_draft("")

    def test_a_tab_in_a_window_without_accessibility_is_that_windows(self):
        """A Wayland window with no accessibility tree (a terminal, say) takes the keyboard while a
        card shows: the browser keeps the accessible focus, yet a Tab typed there is that window's."""
        b = self.bed
        app = self.start(assistantMode=False)
        self.open_chat()
        draft = "can you deliver on sunday"
        b.type_text(draft)
        bed.wait_until(lambda: bed.card_texts() == [PREFIX + draft], 20, "the card")
        typed = os.path.join(b.session.folder, "plain-window.txt")
        plain = ["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "plainwindow.py"), typed]
        window = b.session.spawn("plain-window", plain,
                                 env=dict(b.session.env, GDK_BACKEND="wayland", NO_AT_BRIDGE="1"))
        try:
            bed.wait_until(lambda: os.path.exists(typed), 20, "the plain window to get the keyboard")
            time.sleep(1.0)  # ten polls of the monitor with that window in front
            b.press("Tab")
            bed.wait_until(lambda: open(typed, encoding="utf-8").read() == "\t", 10, "the Tab in the plain window")
        finally:
            window.stop()
        self.assertEqual(sum("inserted via" in line for line in app.log_lines()), 0)
        self.bed.focus_message_box()
        self.assertEqual(b.draft(), draft)
        b.press("ctrl+a", "BackSpace")
        b.wait_for_draft("")

    def test_empty_box_gets_a_drafted_reply_that_tab_inserts(self):
        b = self.bed
        app = self.start()
        self.open_chat()
        app.wait_log(r"drafting reply \(\d+ chars\)$")
        bed.wait_until(lambda: bed.card_texts() == [REPLY], 30, "the drafted reply on the card")
        b.session.screenshot("wayland-reply-card")
        b.press("Tab")
        b.wait_for_draft(REPLY)
        b.press("ctrl+a", "BackSpace")
        b.wait_for_draft("")

    def test_switching_the_source_away_hides_the_card_and_sends_nothing(self):
        """Super+Space to the user's layout: IBus drops the engine, the card goes, Tab is the page's
        and nothing is requested until Scrivlo's source is back."""
        b = self.bed
        app = self.start(assistantMode=False)
        b.set_input_sources("[('ibus', 'scrivlo'), ('xkb', 'us')]")
        try:
            self.open_chat()
            draft = "are the scones fresh today"
            b.type_text(draft)
            bed.wait_until(lambda: bed.card_texts() == [PREFIX + draft], 20, "the card")
            b.press("super+space")
            bed.wait_until(lambda: b.engine_enabled() is False, 10, "IBus to drop the engine")
            bed.wait_until(lambda: not bed.card_texts(), 10, "the card to go")
            requested = sum("prefetch started" in line or "rewrite requested" in line for line in app.log_lines())
            b.type_text(" please")
            b.wait_for_draft(draft + " please")
            time.sleep(3.0)  # thirty polls of the monitor with a new draft and no engine
            self.assertEqual(sum("prefetch started" in line or "rewrite requested" in line
                                 for line in app.log_lines()), requested)
            self.assertEqual(bed.card_texts(), [])
            status, data, result = b.inspect()
            self.assertEqual(status, 0, result.stderr)
            self.assertEqual((data["engineActive"], data["advice"].split(",")[0]),
                             (False, "The Scrivlo input source is not active"))
            b.press("Tab")
            bed.wait_until(lambda: not bed.has_state(b.message_box(), bed.Atspi.StateType.FOCUSED), 10,
                           "Tab to move focus out of the box")
            b.press("super+space")
            bed.wait_until(lambda: b.engine_enabled() is True, 10, "Scrivlo's source back")
            b.focus_message_box()
            # Text already in a box Scrivlo adopts anew is never sent: the switcher may have taken
            # the focus for a moment, so the next draft is typed once the monitor has settled.
            app.wait_log(r"input method engine active -> true$")
            time.sleep(3.0)
            b.press("End")  # the click that focused the box may have put the caret anywhere
            b.type_text("?")
            b.wait_for_draft(draft + " please?")
            try:
                bed.wait_until(lambda: bed.card_texts() == [PREFIX + draft + " please?"], 20, "a card again")
            except AssertionError as error:
                raise AssertionError("%s; box %r, cards %r, Scrivlo's log ends:\n%s" % (
                    error, b.draft(), bed.card_texts(), "\n".join(app.log_lines()[-25:]))) from None
            b.press("Escape")
            b.press("ctrl+a", "BackSpace")
            b.wait_for_draft("")
        finally:
            b.set_input_sources("[('ibus', 'scrivlo')]")

    def test_a_killed_engine_reads_stopped_and_comes_back_by_switching(self):
        b = self.bed
        app = self.start(assistantMode=False)
        b.set_input_sources("[('ibus', 'scrivlo'), ('xkb', 'us')]")
        try:
            self.open_chat()
            pid = b.session.gdbus("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus.GetConnectionUnixProcessID", "app.scrivlo.InputEngine")
            self.assertEqual(pid.returncode, 0, pid.stderr)
            os.kill(int(pid.stdout.strip().strip("(),").split()[-1]), signal.SIGKILL)
            bed.wait_until(lambda: b.engine_enabled() is None, 10, "the engine to be gone")
            status, data, result = b.inspect()
            self.assertEqual(status, 0, result.stderr)
            self.assertEqual((data["engineActive"], data["advice"].split(",")[0]),
                             (False, "The Scrivlo input source is chosen"))
            b.type_text("no engine")
            b.wait_for_draft("no engine")
            time.sleep(2.0)
            self.assertEqual(bed.card_texts(), [])
            b.press("super+space")
            b.press("super+space")
            bed.wait_until(lambda: b.engine_enabled() is True, 20, "the engine back")
            time.sleep(3.0)  # as after switching back above: the next draft once the monitor settled
            b.press("End")
            b.type_text("!")
            b.wait_for_draft("no engine!")
            bed.wait_until(lambda: bed.card_texts() == [PREFIX + "no engine!"], 20, "a card again")
            b.press("Escape")
            b.press("ctrl+a", "BackSpace")
            b.wait_for_draft("")
        finally:
            b.set_input_sources("[('ibus', 'scrivlo')]")

    def test_a_commit_from_another_bus_client_is_refused(self):
        b = self.bed
        self.start(assistantMode=False)
        self.open_chat()
        result = b.session.gdbus("app.scrivlo.InputEngine", "/app/scrivlo/InputEngine",
                                 "app.scrivlo.InputEngine.Commit", "typed by another program")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("org.freedesktop.DBus.Error.AccessDenied", result.stderr)
        time.sleep(1.0)  # a commit shows within a few frames
        self.assertEqual(b.draft(), "")


if __name__ == "__main__":
    bed.main()
