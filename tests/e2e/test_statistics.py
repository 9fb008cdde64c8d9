#!/usr/bin/python3
"""The settings window's Statistics tab on a real desktop, drawn from a choices.csv with a broken
line and a line without its competitors field: the figures it shows over AT-SPI, a picture of it,
and "Use this model" writing the winner into the preferences file."""
import datetime
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bed  # noqa: E402


def stamp(days_ago):
    moment = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(days=days_ago)
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


# Stamps relative to the clock of the run, so the periods hold the same lines on any day.
CHOICES = "".join(line + "\n" for line in [
    stamp(1) + ",a/fast,1.20,b/slow=2.40",
    stamp(2) + ",b/slow,2.00,a/fast=1.00",
    stamp(3) + ",a/fast,1.40,b/slow=",
    "edited by hand",
    stamp(40) + ",b/slow,2.60,a/fast=1.30",
    stamp(50) + ",c/solo,0.80",
])


class StatisticsTest(bed.BedTestCase):
    browser = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.bed.session.start_tray()

    # Qt's bridge shows a checkable push button (the periods) as a check box.
    BUTTONS = property(lambda self: (bed.Atspi.Role.PUSH_BUTTON, bed.Atspi.Role.CHECK_BOX))

    def tearDown(self):
        super().tearDown()
        for app in self.bed.scrivlos():
            app.stop()

    def nodes(self, app, *roles):
        return [node for node in bed.walk(bed.atspi.application(app.process.popen.pid), max_nodes=5000)
                if node.get_role() in roles and bed.has_state(node, bed.Atspi.StateType.SHOWING)]

    def named(self, app, name, *roles):
        return bed.wait_until(lambda: next((n for n in self.nodes(app, *roles) if n.get_name() == name), None), 20,
                              "%r in the settings window" % name)

    def label_starting(self, app, prefix):
        return bed.wait_until(lambda: next((n.get_name() for n in self.nodes(app, bed.Atspi.Role.LABEL)
                                            if n.get_name().startswith(prefix)), None), 20,
                              "a label starting %r" % prefix)

    def test_the_tab_shows_the_figures_and_uses_the_winner(self):
        b = self.bed
        # No key, and the welcome of the first start already seen: the settings window opens at
        # launch. The winner is the second model now.
        state = os.path.join(b.session.folder, "statistics-state")
        os.makedirs(os.path.join(state, "Scrivlo"), exist_ok=True)
        with open(os.path.join(state, "Scrivlo", "windows.conf"), "w", encoding="utf-8") as f:
            f.write("[welcome]\nshown=true\n")
        app = b.start_scrivlo(env={"OPENROUTER_API_KEY": "", "XDG_STATE_HOME": state},
                              preferences={"model": "b/slow", "secondModel": "a/fast"})
        app.wait_log(r"launched, accessibility trusted")
        os.makedirs(app.data_dir, exist_ok=True)
        with open(os.path.join(app.data_dir, "choices.csv"), "w", encoding="utf-8") as f:
            f.write(CHOICES)
        bed.wait_until(lambda: bed.atspi.application(app.process.popen.pid), 20, "Scrivlo on the accessibility bus")

        b.click(self.named(app, "Statistics", bed.Atspi.Role.PAGE_TAB))
        self.assertEqual(self.label_starting(app, "All time:"), "All time: 5 choices, 4 of them comparisons.")
        chart = bed.wait_until(lambda: next((n for n in bed.walk(bed.atspi.application(app.process.popen.pid), 5000)
                                             if n.get_name() == "Choices per model"), None), 20, "the chart")
        self.assertEqual(chart.get_description().split("\n"), [
            "a/fast: 2 of 4 taken (50%), median 1.25 s",
            "b/slow: 2 of 4 taken (50%), median 2.40 s",
            "c/solo: not compared, taken 1 time, median 0.80 s",
        ])
        self.assertEqual(self.label_starting(app, "1 line"), "1 line skipped: not in the expected format")
        self.assertEqual(self.label_starting(app, "Taken most often"), "Taken most often: a/fast (2 of 4)")

        # The picture: the bars are drawn, in more than the window's two or three flat colours.
        x, y, width, height = bed.valid_extents(chart)
        path = b.session.screenshot("statistics-tab")
        colours = subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (width, height, x, y), "-format", "%k",
                                  "info:"], capture_output=True, text=True).stdout
        self.assertGreater(int(colours or "0"), 8, "the chart should be drawn")

        b.click(self.named(app, "Last 7 days", *self.BUTTONS))
        self.assertEqual(self.label_starting(app, "Last 7 days:"), "Last 7 days: 3 choices, 3 of them comparisons.")
        self.assertEqual(self.label_starting(app, "Taken most often"), "Taken most often: a/fast (2 of 3)")

        b.click(self.named(app, "Use this model", *self.BUTTONS))
        self.assertEqual(self.label_starting(app, "Taken most often"),
                         "Taken most often: a/fast (2 of 3), the model in use")
        with open(os.path.join(app.config_dir, "Scrivlo.conf"), encoding="utf-8") as f:
            settings = f.read().splitlines()
        self.assertIn("model=a/fast", settings)
        self.assertIn("secondModel=b/slow", settings)


if __name__ == "__main__":
    bed.main()
