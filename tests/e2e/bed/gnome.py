"""The bed as a GNOME Wayland session: a headless gnome-shell with XWayland instead of Xvfb and
openbox, with its private system bus (it dies without one), its own ibus-daemon offering Scrivlo's
input source (the build tree's component file; the source is set before the shell starts), keys
through mutter's RemoteDesktop API (mutterkeys.py) and screenshots by gnome-screenshot. Browsers run
Wayland-native: Chromium because XDG_SESSION_TYPE is wayland, Firefox because WAYLAND_DISPLAY is set.
Everything else is the X bed's.

    from bed import gnome

    class MyTest(gnome.GnomeBedTestCase):
        browser = "firefox"                 # or True: Chromium
        def test_something(self):
            b = self.bed                    # a GnomeBed: the Bed API, typed through mutter
            b.focus_message_box()           # focus by AT-SPI (no X pointer reaches a Wayland window)
            b.type_text("hello")
            b.engine_state()                # Scrivlo's IBus engine: (focused, caret) or None
"""
import glob
import os
import shutil
import signal
import subprocess

from .atspi import valid_extents
from .processes import E2E, wait_until
from .session import SCREEN, Session
from .testbed import Bed
from .testcase import BedTestCase

BUILD = os.path.dirname(os.path.dirname(os.environ.get("SCRIVLO_BIN", "build/bin/scrivlo")))
COMPONENTS = os.path.join(os.path.abspath(BUILD), "ibus-component")
DISPLAY_NAME = "wl-bed"
MARK = "SCRIVLO_BED_SESSION"  # every process of the session carries it, D-Bus-activated ones too


def _xwayland_display(parent):
    """The display of the Xwayland that process parent started, or None."""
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


class GnomeSession(Session):
    def start_display(self):
        """The buses come first here: gnome-shell is started by start_buses."""
        self.env.update({MARK: self.folder, "XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "GNOME",
                         "IBUS_COMPONENT_PATH": COMPONENTS + ":/usr/share/ibus/component"})

    def start_buses(self):
        super().start_buses()
        runtime = self.env["XDG_RUNTIME_DIR"]
        system = "unix:path=%s/system_bus" % runtime
        self.spawn("dbus-system", ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + system])
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = system
        wait_until(lambda: os.path.exists(os.path.join(runtime, "system_bus")), 20, "the private system bus")
        # The input sources live in dconf; gnome-shell reads them at start.
        subprocess.run(["gsettings", "set", "org.gnome.desktop.input-sources", "sources", "[('ibus', 'scrivlo')]"],
                       env=self.env, check=True, capture_output=True, timeout=30)
        shell = self.spawn("gnome-shell", ["gnome-shell", "--wayland", "--headless", "--virtual-monitor",
                                           "%dx%d" % SCREEN, "--wayland-display=" + DISPLAY_NAME])
        wait_until(lambda: os.path.exists(os.path.join(runtime, DISPLAY_NAME)) or not shell.running(), 60,
                   "gnome-shell's Wayland socket")
        if not shell.running():
            raise AssertionError("gnome-shell ended at start (see %s)" % shell.log_path)
        self.env["WAYLAND_DISPLAY"] = DISPLAY_NAME
        self.env["DISPLAY"] = wait_until(lambda: _xwayland_display(shell.pid), 30, "XWayland's display")
        self.env["XAUTHORITY"] = wait_until(
            lambda: (sorted(glob.glob(os.path.join(runtime, ".mutter-Xwaylandauth.*")), key=os.path.getmtime)
                     or [None])[-1], 20, "XWayland's authority file")
        wait_until(lambda: self.gdbus("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                                      "org.freedesktop.DBus.Introspectable.Introspect").returncode == 0,
                   30, "mutter's RemoteDesktop API")
        # Scrivlo runs with private XDG folders, where IBus clients would not find the address file
        # of the daemon gnome-shell started (and replaced once): it is named to them, as IBus allows.
        self.env["IBUS_ADDRESS_FILE"] = wait_until(self._ibus_address_file, 30, "gnome-shell's ibus-daemon")
        # Nor would it read GNOME's settings (dconf's database is under XDG_CONFIG_HOME): a profile
        # names the session's database to it, read only.
        profile = os.path.join(self.folder, "dconf-session-profile")
        with open(profile, "w") as f:
            f.write("file-db:%s\n" % os.path.join(self.env["XDG_CONFIG_HOME"], "dconf", "user"))
        self.env["SCRIVLO_BED_DCONF_PROFILE"] = profile

    def _ibus_address_file(self):
        folder = os.path.join(self.env["XDG_CONFIG_HOME"], "ibus", "bus")
        return (glob.glob(os.path.join(folder, "*-unix-" + self.env["WAYLAND_DISPLAY"])) or [None])[0]

    def stop(self):
        super().stop()
        self._stop_marked()

    def _stop_marked(self):
        """ibus-daemon and what the buses activated outlive gnome-shell: stopped by their ids."""
        mark = ("%s=%s" % (MARK, self.folder)).encode()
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
                    os.kill(int(entry), signal.SIGKILL)
                except OSError:
                    pass

    def x_windows(self, *query):
        """`xdotool search QUERY` on XWayland: the windows found, none when it did not answer in
        time (a window search on XWayland now and then never returns)."""
        try:
            return subprocess.run(["xdotool", "search", *query], env=self.env, capture_output=True, text=True,
                                  timeout=5).stdout.split()
        except subprocess.TimeoutExpired:
            return []

    def screenshot(self, name):
        path = self.screenshot_path(name)
        subprocess.run(["gnome-screenshot", "-f", path], env=self.env, check=True, capture_output=True, timeout=30)
        return path


class MutterKeys:
    """Keys through mutterkeys.py; no X pointer reaches a Wayland window, so a click gives the
    element focus over AT-SPI, and gnome-shell focuses a new window itself."""

    def __init__(self, session):
        self._keys = session.start_scripted(["/usr/bin/python3", os.path.join(E2E, "mutterkeys.py")])
        self._keys.expect("ready", 30)

    def _send(self, line):
        self._keys.send(line)
        self._keys.expect("ok", 30)

    def type_text(self, text, delay_ms=12):
        if not text.isascii():
            raise ValueError("mutterkeys.py types ASCII only")
        self._send("text " + text)

    def press(self, *keys):
        for key in keys:
            self._send(("combo " if "+" in key else "key ") + key)

    def click(self, accessible):
        valid_extents(accessible)
        accessible.get_component_iface().grab_focus()

    def activate(self, pid):
        pass


class GnomeBed(Bed):
    session_class = GnomeSession

    def missing(self, kind):
        missing = [p for p in ("gnome-shell", "Xwayland", "gnome-screenshot", "ibus-daemon") if not shutil.which(p)]
        if not os.path.exists(os.path.join(COMPONENTS, "scrivlo.xml")):
            missing.append("the build's IBus component (%s)" % COMPONENTS)
        if missing:
            return "the GNOME test bed needs " + ", ".join(missing)
        return super().missing(kind)

    def start_keys(self):
        keys = MutterKeys(self.session)
        # The shell starts in the overview.
        keys.press("Escape", "Escape")
        return keys

    def focus_message_box(self):
        """As the X bed's, and until the input method has the box: keys typed before it has may
        reach the page without the engine seeing them."""
        box = super().focus_message_box()
        wait_until(lambda: (self.engine_state() or (False,))[0], 10, "Scrivlo's input method to have the box")
        return box

    def engine_state(self):
        """Scrivlo's IBus engine as it answers on the session bus: (focused, caret (x, y, w, h) or
        None), or None while it does not run."""
        result = self.session.gdbus("app.scrivlo.InputEngine", "/app/scrivlo/InputEngine",
                                    "app.scrivlo.InputEngine.State")
        if result.returncode != 0:
            return None
        values = [v.strip() for v in result.stdout.strip().strip("()").replace("uint32 ", "").split(",")]
        focused, has_caret = values[0] == "true", values[1] == "true"
        return focused, (tuple(int(v) for v in values[2:6]) if has_caret else None)

    def engine_enabled(self):
        """Whether Scrivlo's IBus engine says it is the input source in use (None: it does not run)."""
        result = self.session.gdbus("app.scrivlo.InputEngine", "/app/scrivlo/InputEngine",
                                    "app.scrivlo.InputEngine.State")
        return result.stdout.strip().strip("()").split(",")[-1].strip() == "true" if result.returncode == 0 else None

    def set_input_sources(self, sources):
        """The session's input sources (a GVariant text such as "[('ibus', 'scrivlo')]"), as the user's
        Settings set them; gnome-shell follows the change."""
        subprocess.run(["gsettings", "set", "org.gnome.desktop.input-sources", "sources", sources],
                       env=self.session.env, check=True, capture_output=True, timeout=30)


class GnomeBedTestCase(BedTestCase):
    bed_class = GnomeBed
