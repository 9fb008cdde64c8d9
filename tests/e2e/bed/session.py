"""The bed's private desktop: a folder under /tmp with the session's home, runtime folder and logs;
Xvfb with openbox; a D-Bus session bus and the AT-SPI bus with accessibility on. Every program of
the session is stopped by its id with it."""

import os
import re
import shutil
import subprocess
import tempfile

from .processes import REPO, Process, Scripted, read_first_line, wait_until

SCREEN = (1280, 900)

# Set by the session itself: the test process's own desktop, bus and service settings stay out.
_NOT_INHERITED = ("DBUS_", "AT_SPI", "WAYLAND", "XDG_", "DISPLAY", "XAUTHORITY", "SESSION_MANAGER", "GNOME_",
                  "QT_QPA", "NO_AT_BRIDGE", "OPENROUTER", "SCRIVLO_API", "SCRIVLO_UPDATE", "SCRIVLO_INSTALL")


def artifacts_root():
    return os.environ.get("SCRIVLO_ARTIFACTS") or os.path.join(REPO, "build", "artifacts")


class Session:
    """Xvfb, openbox and the buses. `env` is the session's environment, `folder` its folder,
    `logs` the folder of its programs' output, `processes` its programs by name."""

    def __init__(self, name):
        self.name = name
        self.folder = None
        self.logs = None
        self.env = None
        self.processes = {}
        self._helpers = []

    def start(self):
        self.folder = tempfile.mkdtemp(prefix="scrivlo-bed-", dir="/tmp")
        self.logs = os.path.join(self.folder, "logs")
        os.makedirs(self.logs)
        home = os.path.join(self.folder, "home")
        runtime = os.path.join(self.folder, "run")
        for folder in (home, runtime):
            os.makedirs(folder, mode=0o700)
            os.chmod(folder, 0o700)
        env = {key: value for key, value in os.environ.items() if not key.startswith(_NOT_INHERITED)}
        env.update(HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_DATA_HOME=os.path.join(home, ".local/share"),
                   XDG_STATE_HOME=os.path.join(home, ".local/state"), LANG="C.UTF-8", LC_ALL="C.UTF-8",
                   ACCESSIBILITY_ENABLED="1", GTK_MODULES="gail:atk-bridge")
        self.env = env
        self.start_display()
        self.start_buses()
        # This process reads the tree and the clipboard of the same session.
        for key in [k for k in os.environ if k.startswith(("DBUS_", "AT_SPI", "WAYLAND"))]:
            del os.environ[key]
        os.environ.update(self.env)

    def stop(self):
        """Stops the helpers, then every program, newest first; keeps the logs with the artefacts."""
        for helper in list(self._helpers):
            helper.stop()
        for name in reversed(list(self.processes)):
            self.processes[name].stop()
        self._save_logs()
        if self.folder and os.environ.get("SCRIVLO_KEEP_BED") != "1":
            shutil.rmtree(self.folder, ignore_errors=True)

    def spawn(self, name, argv, env=None, stdout=None):
        """A program in the session (its output in the logs), stopped with the session."""
        process = Process(name, argv, env or self.env, self.logs, stdout=stdout)
        self.processes[name] = process
        return process

    def start_scripted(self, argv, env=None):
        """A line-driven helper program (Scripted), stopped with the session if it is still running."""
        helper = Scripted(argv, env or self.env, self.logs, on_stop=self._forget)
        self._helpers.append(helper)
        return helper

    def _forget(self, helper):
        if helper in self._helpers:
            self._helpers.remove(helper)

    def start_display(self):
        read_end, write_end = os.pipe()
        xvfb = Process("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % SCREEN,
                                "-nolisten", "tcp", "-noreset"], self.env, self.logs, pass_fds=(write_end,))
        os.close(write_end)
        self.processes["xvfb"] = xvfb
        with os.fdopen(read_end, "rb") as stream:
            display = read_first_line(stream, 20, "Xvfb")
        self.env["DISPLAY"] = ":" + display.strip()
        self.spawn("openbox", ["openbox", "--sm-disable"])
        wait_until(lambda: subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                          capture_output=True, text=True).stdout.count("window id"),
                   20, "openbox to manage the screen")

    def start_buses(self):
        read_end, write_end = os.pipe()
        bus = Process("dbus-session", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                       "--address=unix:path=%s/bus" % self.env["XDG_RUNTIME_DIR"],
                                       "--print-address=%d" % write_end], self.env, self.logs, pass_fds=(write_end,))
        os.close(write_end)
        self.processes["dbus-session"] = bus
        with os.fdopen(read_end, "rb") as stream:
            self.env["DBUS_SESSION_BUS_ADDRESS"] = read_first_line(stream, 20, "dbus-daemon").strip()
        self.spawn("at-spi-bus", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"])
        wait_until(lambda: self.gdbus("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress").returncode == 0,
                   20, "the AT-SPI bus launcher")
        set_enabled = self.gdbus("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                                 "org.a11y.Status", "IsEnabled", "<true>")
        if set_enabled.returncode != 0:
            raise AssertionError("could not enable accessibility: " + set_enabled.stderr)
        wait_until(lambda: self.gdbus("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties.Get",
                                      "org.a11y.Status", "IsEnabled").stdout.strip() == "(<true>,)",
                   10, "org.a11y.Status.IsEnabled to read true")

    def gdbus(self, destination, path, method, *args):
        """`gdbus call` on the session bus: the CompletedProcess."""
        return subprocess.run(["gdbus", "call", "--session", "--dest", destination, "--object-path", path,
                               "--method", method, *args], env=self.env, capture_output=True, text=True,
                              timeout=20)

    def x_windows(self, *query):
        """`xdotool search QUERY`: the windows found."""
        return subprocess.run(["xdotool", "search", *query], env=self.env, capture_output=True,
                              text=True).stdout.split()

    def start_tray(self):
        """trayer as the system tray (XEmbed) at the top of the screen."""
        tray = self.spawn("trayer", ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                     "--height", "24", "--SetDockType", "true", "--transparent", "false"])
        # trayer takes the tray selection before it maps its window.
        wait_until(lambda: self.x_windows("--class", "trayer"), 20, "trayer's window")
        return tray

    def start_compositor(self):
        """xcompmgr, so translucent windows are composited (_NET_WM_CM_S0 gets an owner)."""
        return self.spawn("xcompmgr", ["xcompmgr"])

    # --- pictures and logs -------------------------------------------------------------------

    def artifacts(self):
        """$SCRIVLO_ARTIFACTS/NAME, made if it is not there."""
        folder = os.path.join(artifacts_root(), self.name)
        os.makedirs(folder, exist_ok=True)
        return folder

    def screenshot_path(self, name):
        return os.path.join(self.artifacts(), re.sub(r"[^A-Za-z0-9_.-]+", "-", name) + ".png")

    def screenshot(self, name):
        """A PNG of the whole screen under the artefacts folder; returns its path."""
        path = self.screenshot_path(name)
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True, capture_output=True,
                       timeout=30)
        return path

    def _save_logs(self):
        if not self.folder or not os.path.isdir(self.logs):
            return
        target = os.path.join(self.artifacts(), "logs")
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(self.logs, target, dirs_exist_ok=True)
