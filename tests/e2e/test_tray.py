#!/usr/bin/python3
"""Scrivlo as a user starts it, on a desktop whose tray is trayer (XEmbed): the icon docks, its
menu opens with the eight entries and Ctrl+Q quits; the settings window opens at launch when no key
is set or no tray host runs; a second start hands over to the first."""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bed  # noqa: E402

class TrayTest(bed.BedTestCase):
    browser = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.bed.session.start_tray()

    def tearDown(self):
        super().tearDown()
        for app in self.bed.scrivlos():
            app.stop()

    # --- the X11 tree as xwininfo shows it --------------------------------------------------

    def windows(self):
        out = subprocess.run(["xwininfo", "-root", "-tree"], env=self.bed.session.env, capture_output=True,
                             text=True).stdout
        pattern = re.compile(r'^(\s*)(0x[0-9a-f]+) (?:"([^"]*)"|\(has no name\)): \(([^)]*)\)\s+'
                             r'(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)')
        rows = []
        for line in out.splitlines():
            m = pattern.match(line)
            if m:
                rows.append(dict(depth=len(m.group(1)), id=m.group(2), name=m.group(3) or "",
                                 cls=m.group(4), w=int(m.group(5)), h=int(m.group(6)),
                                 x=int(m.group(7)), y=int(m.group(8))))
        return rows

    def docked_icon(self):
        """Our icon window inside trayer's panel, or None."""
        rows = self.windows()
        for i, row in enumerate(rows):
            if '"trayer"' not in row["cls"] or row["name"] != "panel":
                continue
            for child in rows[i + 1:]:
                if child["depth"] <= row["depth"]:
                    break
                if '"scrivlo"' in child["cls"] and child["w"] > 1:
                    return child
        return None

    def settings_window(self):
        """The settings window: Scrivlo's one window that is taller than the accessibility request."""
        return next((row for row in self.settings_windows()), None)

    def settings_windows(self):
        return [row for row in self.windows() if row["name"] == "Scrivlo" and '"scrivlo"' in row["cls"]
                and row["w"] >= 400 and row["h"] >= 400]

    def scrivlo_node(self, app, role, name=None, contains=None):
        """A showing element of Scrivlo's windows by role and name (or part of its name)."""
        atspi = bed.Atspi

        def found():
            root = bed.atspi.application(app.process.popen.pid)
            for node in bed.walk(root, max_nodes=3000) if root else ():
                try:
                    text = node.get_name() or ""
                    if (node.get_role() == role and bed.has_state(node, atspi.StateType.SHOWING)
                            and (name is None or text == name) and (contains is None or contains in text)):
                        return node
                except Exception:  # an element that went away during the walk
                    continue
            return None
        return bed.wait_until(found, 20, "Scrivlo's %s %r" % (role.value_nick, name or contains))

    def open_menu_entries(self, icon):
        """Right-clicks the icon and reads the menu over AT-SPI: (title, shown, checked) per entry.
        Qt leaves popups out of the application's children, so the menu is found from the focus
        event of its first item (Down selects it)."""
        atspi = bed.Atspi
        from gi.repository import GLib
        focused = []
        listener = atspi.EventListener.new(lambda event: focused.append(event.source) if event.detail1 == 1 else None)
        listener.register("object:state-changed:focused")
        try:
            subprocess.run(["xdotool", "mousemove", str(icon["x"] + icon["w"] // 2), str(icon["y"] + icon["h"] // 2),
                            "click", "3"], env=self.bed.session.env, check=True)

            presses = []

            def first_item():
                GLib.MainContext.default().iteration(False)
                if not focused and (not presses or time.monotonic() - presses[-1] > 0.5):
                    self.bed.press("Down")  # again now and then, until the popup has the keyboard
                    presses.append(time.monotonic())
                item = next((n for n in focused if n.get_role() in (atspi.Role.MENU_ITEM, atspi.Role.CHECK_MENU_ITEM)),
                            None)
                return item
            item = bed.wait_until(first_item, 20, "a focused item of Scrivlo's menu")
        finally:
            listener.deregister("object:state-changed:focused")
        entries = []
        for node in bed.children(item.get_parent()):
            if node.get_role() == atspi.Role.SEPARATOR:
                entries.append(("---", True, False))
            else:
                entries.append((node.get_name(), bed.has_state(node, atspi.StateType.SHOWING),
                                bed.has_state(node, atspi.StateType.CHECKED)))
        return entries

    # --- tests ------------------------------------------------------------------------------

    def test_icon_docks_and_its_menu_has_the_entries(self):
        b = self.bed
        app = b.start_scrivlo()
        app.wait_log(r"launched, accessibility trusted = true")
        icon = bed.wait_until(self.docked_icon, 20, "Scrivlo's icon in trayer")
        picture = subprocess.run(["import", "-window", icon["id"], "png:-"], env=b.session.env,
                                 capture_output=True).stdout
        colours = subprocess.run(["convert", "png:-", "-format", "%k", "info:"], input=picture,
                                 capture_output=True).stdout
        self.assertGreater(int(colours or b"0"), 4, "the docked icon should show the drawing, not a blank square")
        self.assertIsNone(self.settings_window(), "with a key the settings window stays closed")

        entries = self.open_menu_entries(icon)
        b.session.screenshot("tray-menu")
        # The status line first. The bed has accessibility on: the trust entry is there but hidden.
        # Fresh preferences: suggestions on, compare mode off.
        self.assertEqual(entries, [
            ("Scrivlo is ready", True, False), ("---", True, False),
            ("Suggestions Enabled", True, True), ("Compare Two Models", True, False),
            ("Grant Accessibility Access\u2026", False, False), ("---", True, False),
            ("Settings\u2026", True, False), ("Getting Started\u2026", True, False),
            ("Check for Updates\u2026", True, False), ("About Scrivlo", True, False), ("---", True, False),
            ("Quit Scrivlo", True, False)])
        # The key equivalent works while the menu is open; "Quit Scrivlo" has no target of its own.
        b.press("ctrl+q")
        bed.wait_until(lambda: not app.running(), 20, "Scrivlo to quit")
        self.assertEqual(app.process.popen.returncode, 0)

    def welcome_window(self):
        return next((row for row in self.windows() if row["name"] == "Welcome to Scrivlo"
                     and '"scrivlo"' in row["cls"]), None)

    def test_without_a_key_the_welcome_opens_at_the_first_launch_and_the_settings_later(self):
        b = self.bed
        app = b.start_scrivlo(env={"OPENROUTER_API_KEY": ""})
        app.wait_log(r"launched, accessibility trusted")
        bed.wait_until(self.welcome_window, 20, "the welcome window")
        b.session.screenshot("welcome-at-first-launch")
        self.assertIsNone(self.settings_window())
        self.scrivlo_node(app, bed.Atspi.Role.LABEL, contains="https://openrouter.ai/keys")
        app.stop()

        # The same user starts it again: the settings window, no welcome.
        env = {"OPENROUTER_API_KEY": "", "XDG_STATE_HOME": os.path.dirname(os.path.dirname(app.log_path)),
               "XDG_CONFIG_HOME": os.path.dirname(app.config_dir)}
        since = len(app.log_lines())
        again = b.start_scrivlo(env=env)
        again.wait_log(r"launched, accessibility trusted", since=since)
        bed.wait_until(self.settings_window, 20, "the settings window")
        b.session.screenshot("settings-at-launch")
        self.assertIsNone(self.welcome_window())

    def test_a_second_start_opens_the_settings_of_the_first(self):
        b = self.bed
        first = b.start_scrivlo()
        first.wait_log(r"launched, accessibility trusted")
        bed.wait_until(self.docked_icon, 20, "Scrivlo's icon in trayer")
        self.assertIsNone(self.settings_window())
        # The same user: the same settings file (separate settings files are separate programs).
        second = b.run_scrivlo(timeout=30, env={"XDG_CONFIG_HOME": os.path.dirname(first.config_dir)})
        self.assertEqual(second.returncode, 0, second.stderr)
        bed.wait_until(self.settings_window, 20, "the first instance's settings window")
        self.assertTrue(first.running())
        self.assertEqual(len(self.settings_windows()), 1)

    def test_without_a_tray_host_the_settings_window_stands_in(self):
        b = self.bed
        b.session.processes["trayer"].stop()
        app = None
        try:
            app = b.start_scrivlo()
            app.wait_log(r"no system tray found: opening the settings window")
            bed.wait_until(self.settings_window, 20, "the settings window in place of the icon")
            atspi = bed.Atspi
            self.scrivlo_node(app, atspi.Role.LABEL, contains="AppIndicator extension")
            quit_button = self.scrivlo_node(app, atspi.Role.PUSH_BUTTON, name="Quit Scrivlo")
            b.session.screenshot("settings-without-tray")
            x, y, w, h = bed.valid_extents(quit_button)
            subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"],
                           env=b.session.env, check=True)
            bed.wait_until(lambda: not app.running(), 20, "Scrivlo to quit from its settings window")
            self.assertEqual(app.process.popen.returncode, 0)
        finally:
            if app:
                app.stop()
            b.session.start_tray()


if __name__ == "__main__":
    bed.main()
