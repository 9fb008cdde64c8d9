"""The test bed as a GNOME Wayland session: a headless gnome-shell with XWayland instead of Xvfb
and openbox, with its private system bus (it dies without one), its own ibus-daemon offering
Scrivlo's input source (the build tree's component file; the source is set before the shell
starts), keys through mutter's RemoteDesktop API (mutterkeys.py) and screenshots by
gnome-screenshot. Browsers run Wayland-native: Chromium because XDG_SESSION_TYPE is wayland,
Firefox because WAYLAND_DISPLAY is set. Everything else is bed.py's.

    import gnomebed

    class MyTest(gnomebed.GnomeBedTestCase):
        browser = "firefox"                 # or True: Chromium
        def test_something(self):
            b = self.bed                    # a GnomeBed: the Bed API, typed through mutter
            b.focus_message_box()           # focus by AT-SPI (no X pointer reaches a Wayland window)
            b.type_text("hello")
            b.engine_state()                # Scrivlo's IBus engine: (focused, caret) or None
"""
import glob
import os
import subprocess
import time

import bed

BUILD = os.path.dirname(os.path.dirname(os.environ.get("SCRIVLO_BIN", "build/bin/scrivlo")))
COMPONENTS = os.path.join(os.path.abspath(BUILD), "ibus-component")
DISPLAY_NAME = "wl-bed"
MARK = "SCRIVLO_BED_SESSION"  # every process of the session carries it, D-Bus-activated ones too


class GnomeBed(bed.Bed):
    def start(self, url=bed.CHAT_URL, browser=True):
        missing = [p for p in ("gnome-shell", "Xwayland", "gnome-screenshot", "ibus-daemon") if not bed.shutil.which(p)]
        if not os.path.exists(os.path.join(COMPONENTS, "scrivlo.xml")):
            missing.append("the build's IBus component (%s)" % COMPONENTS)
        if missing:
            reason = "the GNOME test bed needs " + ", ".join(missing)
            if os.environ.get("CI", "").lower() in ("1", "true", "yes"):
                raise RuntimeError(reason)
            raise bed.unittest.SkipTest(reason)
        return super().start(url, browser)

    def _start_display(self):
        """The buses come first here: gnome-shell is started by _start_buses."""
        self.env.update({MARK: self.session, "XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "GNOME",
                         "IBUS_COMPONENT_PATH": COMPONENTS + ":/usr/share/ibus/component"})

    def _start_buses(self):
        super()._start_buses()
        runtime = self.env["XDG_RUNTIME_DIR"]
        system = "unix:path=%s/system_bus" % runtime
        self._spawn("dbus-system", ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + system])
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = system
        bed.wait_until(lambda: os.path.exists(os.path.join(runtime, "system_bus")), 20, "the private system bus")
        # The input sources live in dconf; gnome-shell reads them at start.
        subprocess.run(["gsettings", "set", "org.gnome.desktop.input-sources", "sources", "[('ibus', 'scrivlo')]"],
                       env=self.env, check=True, capture_output=True, timeout=30)
        shell = self._spawn("gnome-shell", ["gnome-shell", "--wayland", "--headless", "--virtual-monitor",
                                            "%dx%d" % bed.SCREEN, "--wayland-display=" + DISPLAY_NAME])
        bed.wait_until(lambda: os.path.exists(os.path.join(runtime, DISPLAY_NAME)) or not shell.running(), 60,
                       "gnome-shell's Wayland socket")
        if not shell.running():
            raise AssertionError("gnome-shell ended at start (see %s)" % shell.log_path)
        self.env["WAYLAND_DISPLAY"] = DISPLAY_NAME
        self.env["DISPLAY"] = bed.wait_until(lambda: self._xwayland_display(shell.pid), 30, "XWayland's display")
        self.env["XAUTHORITY"] = bed.wait_until(
            lambda: (sorted(glob.glob(os.path.join(runtime, ".mutter-Xwaylandauth.*")), key=os.path.getmtime)
                     or [None])[-1], 20, "XWayland's authority file")
        bed.wait_until(lambda: self._gdbus("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                                           "org.freedesktop.DBus.Introspectable.Introspect").returncode == 0,
                       30, "mutter's RemoteDesktop API")
        self.keys = bed.Scripted(self, ["/usr/bin/python3", os.path.join(bed.HERE, "mutterkeys.py")], self.env)
        self.keys.expect("ready", 30)
        # The shell starts in the overview.
        self.press("Escape", "Escape")

    @staticmethod
    def _xwayland_display(parent):
        for pid in subprocess.run(["pgrep", "-x", "Xwayland"], capture_output=True, text=True).stdout.split():
            try:
                with open("/proc/%s/stat" % pid) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    argv = f.read().decode().split("\0")
            except OSError:
                continue
            if ppid == parent:
                return next((a for a in argv if a.startswith(":") and a[1:].isdigit()), None)
        return None

    def stop(self):
        started = self._started
        super().stop()
        if started:
            self._stop_marked()

    def _stop_marked(self):
        """ibus-daemon and what the buses activated outlive gnome-shell: stopped by their ids."""
        mark = ("%s=%s" % (MARK, self.session)).encode()
        own = os.getpid()
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == own:
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    marked = mark in f.read().split(b"\0")
            except OSError:
                continue
            if marked:
                try:
                    os.kill(int(entry), bed.signal.SIGKILL)
                except OSError:
                    pass

    # --- the parts that differ on Wayland -----------------------------------------------------

    def start_tray(self):
        """trayer as on Xvfb; its window is looked for with a time limit, since a window search on
        XWayland now and then never returns."""
        tray = self.spawn("trayer", ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                     "--height", "24", "--SetDockType", "true", "--transparent", "false"])
        bed.wait_until(lambda: self.x_windows("--class", "trayer"), 20, "trayer's window")
        return tray

    def x_windows(self, *query):
        """`xdotool search QUERY` on XWayland: the windows found, none when it did not answer in time."""
        try:
            return subprocess.run(["xdotool", "search", *query], env=self.env, capture_output=True, text=True,
                                  timeout=5).stdout.split()
        except subprocess.TimeoutExpired:
            return []

    def _activate_browser_window(self):
        """gnome-shell focuses a new window itself; nothing of X reaches a Wayland one."""
        self.window = None

    def click(self, accessible):
        """No X pointer reaches a Wayland window: AT-SPI gives the element focus instead."""
        self.valid_extents(accessible)
        accessible.get_component_iface().grab_focus()

    def focus_message_box(self):
        """As bed.py's, and until the input method has the box: keys typed before it has may reach
        the page without the engine seeing them."""
        box = super().focus_message_box()
        bed.wait_until(lambda: (self.engine_state() or (False,))[0], 10, "Scrivlo's input method to have the box")
        return box

    def _send(self, line):
        self.keys.send(line)
        self.keys.expect("ok", 30)

    def type_text(self, text, delay_ms=12):
        if not text.isascii():
            raise ValueError("mutterkeys.py types ASCII only")
        self._send("text " + text)

    def press(self, *keys):
        for key in keys:
            self._send(("combo " if "+" in key else "key ") + key)

    def screenshot(self, name):
        path = os.path.join(self.artifacts(), bed.re.sub(r"[^A-Za-z0-9_.-]+", "-", name) + ".png")
        subprocess.run(["gnome-screenshot", "-f", path], env=self.env, check=True, capture_output=True, timeout=30)
        return path

    def engine_state(self):
        """Scrivlo's IBus engine as it answers on the session bus: (focused, caret (x, y, w, h) or
        None), or None while it does not run."""
        result = self._gdbus("app.scrivlo.InputEngine", "/app/scrivlo/InputEngine", "app.scrivlo.InputEngine.State")
        if result.returncode != 0:
            return None
        values = [v.strip() for v in result.stdout.strip().strip("()").replace("uint32 ", "").split(",")]
        focused, has_caret = values[0] == "true", values[1] == "true"
        return focused, (tuple(int(v) for v in values[2:6]) if has_caret else None)


class GnomeBedTestCase(bed.BedTestCase):
    bed_class = GnomeBed
