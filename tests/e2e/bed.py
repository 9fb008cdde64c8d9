"""The real-desktop test bed: Xvfb, openbox, a private D-Bus session, the AT-SPI bus with
accessibility on, the test pages over https and Debian's Chromium showing the chat page at
https://web.whatsapp.com/ (or Firefox ESR, or a desktop client's web view), all in a private session
torn down by process id.

Run with /usr/bin/python3 (it has `gi` and pyatspi). One bed per process: AT-SPI binds this process
to the bed's buses the first time it is used. `BedTestCase` starts the module's bed before its first
test (its `browser` attribute: True, "firefox" or False) and takes a screenshot of every failed
test; `bed.main()` runs the module and stops the bed whatever happens. Each module is one ctest
test: add `scrivlo_e2e_test(test_name)` to tests/e2e/CMakeLists.txt.

    import bed

    class MyTest(bed.BedTestCase):          # one bed for the module, stopped at its end
        def test_something(self):
            b = self.bed
            b.open_chat()                   # chat page afresh, waits until it is all in the tree
            b.focus_message_box()           # click the box, wait until AT-SPI says it is focused
            b.type_text("hello there")      # xdotool, ASCII only
            b.wait_for_draft("hello there") # the box's text read back over AT-SPI
            b.press("Escape")               # xdotool key names: Tab, shift+Tab, ctrl+l, Return
            b.screenshot("after-typing")    # $SCRIVLO_ARTIFACTS/<module>/after-typing.png

            app = b.start_scrivlo()         # build/bin/scrivlo + a scrivlo-test-server
            app.wait_log("panel visible")   # a line of $XDG_STATE_HOME/Scrivlo/Scrivlo.log
            app.stop()

Bed (the parts a test uses):
  start(browser=True) / stop()   whole bed (browser "firefox": Firefox ESR; "webview": webview.py, a
                                 window titled WhatsApp that is only a WebKitGTK view, in the
                                 browser's place (its page is in a web process of its own; open_url
                                 starts it afresh on the address); False: no pages, no browser);
                                 stop() is idempotent and also runs at exit
  spawn(name, argv)              another program in the session, stopped with the bed
  start_tray() / start_compositor()   trayer as the XEmbed tray host / xcompmgr
  env                            environment of the session (DISPLAY, DBUS_SESSION_BUS_ADDRESS, HOME...)
  open_url(url, ready=None)      load a URL in the browser tab; `ready(bed)` returns truthy when loaded
  open_chat(query="")            the chat page afresh ("chat=1", "size=large"), waits until it is all in
                                 the tree; returns the message box
  open_form()                    the sign-in page (https://shop.example.test/), waits for its fields
  open_kit(name)                 the chat page built from a third-party chat UI kit
                                 (https://web.whatsapp.com/kit/NAME/, pages/kits/NAME/), waits until
                                 its last message and its message box are in the tree; returns the box.
                                 Until open_chat(), message_box(), focus_message_box() and draft() work
                                 on the kit's box (the page's one editable field). KITS: the names
  kit_data()                     the kits' conversation (pages/kits/conversation.json): contact,
                                 placeholder, chats, messages, incoming (what F9 adds, in turn)
  page_has_text(text)            some element of the page reads text (Enter sent it, F9 added it)
  chat_data()                    the page's conversations (pages/conversations.json)
  message_box()                  the chat page's message box (an Atspi accessible) or None
  focus_message_box()            click it and wait for STATE_FOCUSED
  focus_form_field(name)         "name" (text input) or "password"
  click_chat(name)               switch to the chat of that name in the chat list
                                 (the page's own keys in its message box: ctrl+Down the next chat,
                                 focus staying in the box; F8 edits the newest received message in
                                 place; F9 adds a received message)
  type_text(text) / press(*keys) xdotool type / key into the focused window
  message_box_text()             the raw AT-SPI text (Chromium: the placeholder when empty)
  draft()                        the box's text as the user sees it ("" when empty; in a kit, a box
                                 that reads only its CSS placeholder is empty)
  wait_for_draft(text)           wait until draft() == text; returns it
  focused()                      the accessible with STATE_FOCUSED that AT-SPI reports
  chat_texts()                   texts of the open conversation's bubbles and labels, top to bottom
  kind, chat_url, form_url       "chromium"/"firefox"/"webview"; the page addresses as shown
  valid_extents(accessible)      screen (x, y, width, height), waiting out Firefox's -1 answers
  wait_until(condition, timeout, message)   poll a condition; AssertionError with message on time-out
  screenshot(name)               PNG of the whole screen under the artefacts folder; returns its path
  clipboard_set(text=None, image_png=None)   own the clipboard with xclip (UTF8_STRING or image/png)
  clipboard_text() / clipboard_bytes(target) / clipboard_targets()   read it back; sample_png()
  start_test_server(*args)       a scrivlo-test-server; returns (Process, url)
  start_scrivlo(args=(), env=None, preferences=None, server_args=())   returns a Scrivlo
  run_scrivlo(*args, timeout=60, env=None, input=None)   run `scrivlo ARGS` in the session; CompletedProcess
  inspect(wait=3)                `scrivlo inspect --json --wait N`: (exit status, JSON or None, result)
  start_scripted(argv, root=None, env=None)   a line-driven helper program: .expect(line), .send(line),
                                 .stop() (closes its input; killed by id if it stays)
  restart_browser()              kill and start the browser again (fresh profile); a browser that
                                 died is started again by open_chat()/focus_message_box() anyway

card_texts()                     texts on Scrivlo's cards on screen (its panel's accessibility tree)
request_conversation(request)    the conversation a request to the service carried, or None

Scrivlo (a running build/bin/scrivlo):
  log_path, config_dir, data_dir, server_url, requests_file
  set_preference(key, value)     rewrite one key of its Scrivlo.conf (read again on its next use)
  log_text() / log_lines()       the log so far
  wait_log(pattern, timeout=20, since=0)   wait for a line matching the regex; returns the line
  requests()                     request bodies the test server received (list of dicts)
  running() / stop()

Environment: SCRIVLO_BIN, SCRIVLO_TEST_SERVER (program paths, default build/bin/),
SCRIVLO_E2E_INSERT (default build/bin/), SCRIVLO_ARTIFACTS (default build/artifacts),
SCRIVLO_KEEP_BED=1 keeps the session folder. Scrivlo runs get OPENROUTER_API_KEY=test, their own
XDG folders and an update feed on loopback where nothing listens.
"""

import atexit
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
CHAT_URL = "https://web.whatsapp.com/"  # as typed; bed.chat_url is what the browser shows
FORM_URL = "https://shop.example.test/"
PLACEHOLDER = "Type a message"
KITS = ("chatscope", "chatelements")  # pages/kits/NAME: @chatscope/chat-ui-kit-react, react-chat-elements
SCREEN = (1280, 900)
STARTUP_WINDOW = 4.0  # seconds after a browser start in which it is seen to stay up

Atspi = None
pyatspi = None


def _load_atspi():
    """AT-SPI for this process, bound to the bed's buses (the environment must be set first)."""
    global Atspi, pyatspi
    if Atspi is None:
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi as atspi_module
        import pyatspi as pyatspi_module
        Atspi, pyatspi = atspi_module, pyatspi_module
    return Atspi


def _die_with_parent():
    """In the child before exec: SIGTERM when the test process dies, even by SIGKILL (a ctest
    time-out), so no display or browser outlives its test."""
    _libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


import ctypes  # noqa: E402
_libc = ctypes.CDLL(None, use_errno=True)


def program(variable, name):
    return os.environ.get(variable) or os.path.join(REPO, "build", "bin", name)


def artifacts_root():
    return os.environ.get("SCRIVLO_ARTIFACTS") or os.path.join(REPO, "build", "artifacts")


class Process:
    """A child in its own process group, stopped by its id (and its group's id)."""

    def __init__(self, name, argv, env, log_dir, stdout=None, pass_fds=()):
        self.name = name
        self.log_path = os.path.join(log_dir, name + ".log")
        self._log = open(self.log_path, "ab")
        self.popen = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                      stdout=stdout if stdout is not None else self._log,
                                      stderr=self._log, start_new_session=True, pass_fds=pass_fds,
                                      preexec_fn=_die_with_parent)
        self.pid = self.popen.pid

    def running(self):
        return self.popen.poll() is None

    def stop(self, grace=5.0):
        if self.popen.poll() is None:
            for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
                try:
                    os.killpg(self.pid, sig)
                except ProcessLookupError:
                    break
                try:
                    self.popen.wait(wait)
                    break
                except subprocess.TimeoutExpired:
                    continue
        # Children left in the group (renderers, activated services) go too.
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        self._log.close()
        if self.popen.stdout is not None:
            self.popen.stdout.close()

    def log_text(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")


def wait_until(condition, timeout=20.0, message="condition", interval=0.05):
    """Polls condition() until it returns a truthy value, which is returned."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except Exception as error:  # a dead accessible or a half-built tree: try again
            last_error = error
        if time.monotonic() > deadline:
            detail = " (last error: %r)" % last_error if last_error else ""
            raise AssertionError("timed out after %.0f s waiting for %s%s" % (timeout, message, detail))
        time.sleep(interval)


def _read_line(stream, timeout, what):
    """The first line a child prints, within timeout."""
    import selectors
    selector = selectors.DefaultSelector()
    selector.register(stream, selectors.EVENT_READ)
    deadline = time.monotonic() + timeout
    data = b""
    while b"\n" not in data:
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not selector.select(remaining):
            raise AssertionError("%s printed no line within %.0f s" % (what, timeout))
        chunk = os.read(stream.fileno(), 4096)
        if not chunk:
            raise AssertionError("%s exited before printing its first line" % what)
        data += chunk
    return data.split(b"\n", 1)[0].decode()


# --- AT-SPI helpers -----------------------------------------------------------------------------

def states(accessible):
    return accessible.get_state_set()


def has_state(accessible, state):
    return accessible.get_state_set().contains(state)


def text_of(accessible):
    text = accessible.get_text_iface()
    if text is None:
        return None
    return text.get_text(0, -1)


def flat_text(accessible):
    """The element's text with each embedded child (U+FFFC, Firefox's way) replaced by its text."""
    text = text_of(accessible) or ""
    if "\ufffc" not in text:
        return text
    embedded = iter(children(accessible))
    return "".join(flat_text(next(embedded)) if char == "\ufffc" else char for char in text)


def attributes(accessible):
    try:
        return accessible.get_attributes() or {}
    except Exception:
        return {}


def extents(accessible):
    """(x, y, width, height) in screen coordinates."""
    rect = accessible.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
    return rect.x, rect.y, rect.width, rect.height


def children(accessible):
    count = accessible.get_child_count()
    result = []
    for i in range(max(count, 0)):
        child = accessible.get_child_at_index(i)
        if child is not None:
            result.append(child)
    return result


def walk(root, max_nodes=20000):
    """Depth-first, each element before its children."""
    stack = [root]
    seen = 0
    while stack and seen < max_nodes:
        node = stack.pop()
        seen += 1
        yield node
        try:
            stack.extend(reversed(children(node)))
        except Exception:
            continue


def matches(root, roles=(), state_list=(), limit=0):
    """Elements under root by role and states through one Collection query (fast on Chromium)."""
    state_set = Atspi.StateSet.new(list(state_list))
    rule = Atspi.MatchRule.new(state_set, Atspi.CollectionMatchType.ALL, {}, Atspi.CollectionMatchType.ALL,
                               list(roles), Atspi.CollectionMatchType.ANY if roles else Atspi.CollectionMatchType.ALL,
                               [], Atspi.CollectionMatchType.ALL, False)
    collection = root.get_collection_iface()
    return list(collection.get_matches(rule, Atspi.CollectionSortOrder.CANONICAL, limit, True))


def card_texts():
    """The texts on Scrivlo's cards, as its panel shows them in its accessibility tree."""
    texts = []
    for app in children(Atspi.get_desktop(0)):
        if app is None or app.get_name() != "Scrivlo":
            continue
        for node in walk(app, max_nodes=2000):
            try:
                if node.get_role() == Atspi.Role.TEXT and has_state(node, Atspi.StateType.SHOWING):
                    texts.append(text_of(node) or "")
            except Exception:  # a node that went away during the walk
                pass
    return texts


def request_conversation(request):
    """The conversation a request to the service carried (a reply's user turn, a rewrite's
    background), or None."""
    opening, closing = "<conversation>\n", "\n</conversation>"
    for message in request.get("messages", []):
        content = message.get("content") or ""
        start = content.find(opening)
        if start >= 0:
            return content[start + len(opening):content.index(closing, start)]
    return None


class Bed:
    def __init__(self, name=None):
        self.name = name or "bed"
        self.processes = {}
        self.session = None
        self.env = None
        self.port = None
        self.browser_starts = 0
        self._scrivlos = []
        self._helpers = []
        self._loads = 0
        self._started = False
        self.kit = None  # the kit whose page open_kit() loaded last

    # --- life cycle ------------------------------------------------------------------------

    def start(self, url=CHAT_URL, browser=True):
        """The whole session. browser: True or "chromium", "firefox" (Firefox ESR), or False for no
        pages and no browser (tray, settings tests)."""
        self.kind = "chromium" if browser is True else browser or None
        program_name = {"chromium": "chromium", "firefox": "firefox-esr"}.get(self.kind, "Xvfb")
        missing = shutil.which("Xvfb") is None or shutil.which(program_name) is None
        if self.kind == "webview" and not missing:
            program_name = "WebKitGTK's GObject bindings (gir1.2-webkit2-4.1)"
            missing = subprocess.run(["/usr/bin/python3", "-c", "import gi; gi.require_version('WebKit2', '4.1')"],
                                     capture_output=True, timeout=60).returncode != 0
        if missing:
            reason = "the desktop test bed needs Xvfb and %s (scripts/dev build installs them)" % program_name
            if os.environ.get("CI", "").lower() in ("1", "true", "yes"):
                raise RuntimeError(reason)  # CI installs the bed: a missing part is a failure
            global _bed_missing
            _bed_missing = reason
            raise unittest.SkipTest(reason)
        atexit.register(self.stop)
        # A plain kill (ctest, the user) still tears the session down.
        signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))
        self._started = True
        self.session = tempfile.mkdtemp(prefix="scrivlo-bed-", dir="/tmp")
        self.logs = os.path.join(self.session, "logs")
        os.makedirs(self.logs)
        home = os.path.join(self.session, "home")
        runtime = os.path.join(self.session, "run")
        for folder in (home, runtime):
            os.makedirs(folder, mode=0o700)
            os.chmod(folder, 0o700)
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("DBUS_", "AT_SPI", "WAYLAND", "XDG_", "DISPLAY", "XAUTHORITY",
                                      "SESSION_MANAGER", "GNOME_", "QT_QPA", "NO_AT_BRIDGE", "OPENROUTER",
                                      "SCRIVLO_API", "SCRIVLO_UPDATE", "SCRIVLO_INSTALL"))}
        env.update(HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_DATA_HOME=os.path.join(home, ".local/share"),
                   XDG_STATE_HOME=os.path.join(home, ".local/state"), LANG="C.UTF-8", LC_ALL="C.UTF-8",
                   ACCESSIBILITY_ENABLED="1", GTK_MODULES="gail:atk-bridge")
        self.env = env
        self._start_display()
        self._start_buses()
        # This process reads the tree and the clipboard of the same session.
        for key in [k for k in os.environ if k.startswith(("DBUS_", "AT_SPI", "WAYLAND"))]:
            del os.environ[key]
        os.environ.update(self.env)
        if self.kind:
            self._start_pages()
            self.chat_url, self.form_url = self._url(CHAT_URL), self._url(FORM_URL)
            self._start_browser(url)
        return self

    def stop(self):
        if not self._started:
            return
        self._started = False
        for app in list(self._scrivlos) + list(self._helpers):
            app.stop()
        for name in reversed(list(self.processes)):
            self.processes[name].stop()
        self._save_logs()
        if self.session and os.environ.get("SCRIVLO_KEEP_BED") != "1":
            shutil.rmtree(self.session, ignore_errors=True)

    def spawn(self, name, argv, env=None):
        """Any other program in the session (its output in the bed's logs), stopped with the bed."""
        return self._spawn(name, argv, env=env)

    def start_tray(self):
        """trayer as the system tray (XEmbed) at the top of the screen."""
        tray = self.spawn("trayer", ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                     "--height", "24", "--SetDockType", "true", "--transparent", "false"])
        # trayer takes the tray selection before it maps its window.
        wait_until(lambda: subprocess.run(["xdotool", "search", "--class", "trayer"], env=self.env,
                                          capture_output=True, text=True).stdout.split(),
                   20, "trayer's window")
        return tray

    def start_compositor(self):
        """xcompmgr, so translucent windows are composited (_NET_WM_CM_S0 gets an owner)."""
        return self.spawn("xcompmgr", ["xcompmgr"])

    def _spawn(self, name, argv, stdout=None, env=None):
        process = Process(name, argv, env or self.env, self.logs, stdout=stdout)
        self.processes[name] = process
        return process

    def _start_display(self):
        read_end, write_end = os.pipe()
        xvfb = Process("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % SCREEN,
                                "-nolisten", "tcp", "-noreset"], self.env, self.logs, pass_fds=(write_end,))
        os.close(write_end)
        self.processes["xvfb"] = xvfb
        with os.fdopen(read_end, "rb") as stream:
            display = _read_line(stream, 20, "Xvfb")
        self.env["DISPLAY"] = ":" + display.strip()
        self._spawn("openbox", ["openbox", "--sm-disable"])
        wait_until(lambda: subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                          capture_output=True, text=True).stdout.count("window id"),
                   20, "openbox to manage the screen")

    def _start_buses(self):
        read_end, write_end = os.pipe()
        bus = Process("dbus-session", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                       "--address=unix:path=%s/bus" % self.env["XDG_RUNTIME_DIR"],
                                       "--print-address=%d" % write_end], self.env, self.logs, pass_fds=(write_end,))
        os.close(write_end)
        self.processes["dbus-session"] = bus
        with os.fdopen(read_end, "rb") as stream:
            self.env["DBUS_SESSION_BUS_ADDRESS"] = _read_line(stream, 20, "dbus-daemon").strip()
        self._spawn("at-spi-bus", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"])
        wait_until(lambda: self._gdbus("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress").returncode == 0,
                   20, "the AT-SPI bus launcher")
        set_enabled = self._gdbus("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                                  "org.a11y.Status", "IsEnabled", "<true>")
        if set_enabled.returncode != 0:
            raise AssertionError("could not enable accessibility: " + set_enabled.stderr)
        wait_until(lambda: self._gdbus("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties.Get",
                                       "org.a11y.Status", "IsEnabled").stdout.strip() == "(<true>,)",
                   10, "org.a11y.Status.IsEnabled to read true")

    def _gdbus(self, destination, path, method, *args):
        return subprocess.run(["gdbus", "call", "--session", "--dest", destination, "--object-path", path,
                               "--method", method, *args], env=self.env, capture_output=True, text=True,
                              timeout=20)

    def _start_pages(self):
        cert, key = self._make_certificates()
        server = self._spawn("pages", ["/usr/bin/python3", os.path.join(HERE, "pageserver.py"),
                                       "--cert", cert, "--key", key], stdout=subprocess.PIPE)
        line = _read_line(server.popen.stdout, 20, "the page server")
        self.port = int(line.rsplit(" ", 1)[1])

    def _make_certificates(self):
        """A test CA made now (Firefox imports it) and the pages' certificate signed by it."""
        def openssl(*args):
            subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=30, cwd=self.session)
        curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        openssl("req", "-x509", *curve, "-days", "2", "-subj", "/CN=Scrivlo test CA", "-keyout", "ca-key.pem",
                "-out", "ca.pem", "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        openssl("req", *curve, "-subj", "/CN=web.whatsapp.com", "-keyout", "key.pem", "-out", "cert.csr")
        with open(os.path.join(self.session, "cert.ext"), "w") as f:
            f.write("subjectAltName=DNS:web.whatsapp.com,DNS:shop.example.test\n"
                    "extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
        openssl("x509", "-req", "-in", "cert.csr", "-CA", "ca.pem", "-CAkey", "ca-key.pem", "-CAcreateserial",
                "-days", "2", "-extfile", "cert.ext", "-out", "cert.pem")
        self.ca = os.path.join(self.session, "ca.pem")
        return os.path.join(self.session, "cert.pem"), os.path.join(self.session, "key.pem")

    # --- browser ---------------------------------------------------------------------------

    def _browser_argv(self, url):
        if self.kind == "firefox":
            return self._firefox_argv(url)
        if self.kind == "webview":
            return ["/usr/bin/python3", os.path.join(HERE, "webview.py"), "--pages-port", str(self.port), url]
        profile = tempfile.mkdtemp(prefix="chromium-", dir=self.session)
        # Only the test pages resolve; nothing leaves the machine.
        rules = ("MAP web.whatsapp.com 127.0.0.1:{0}, MAP shop.example.test 127.0.0.1:{0}, "
                 "MAP * ~NOTFOUND, EXCLUDE 127.0.0.1").format(self.port)
        argv = ["chromium", "--force-renderer-accessibility", "--disable-gpu", "--no-first-run",
                "--no-default-browser-check", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-domain-reliability", "--no-pings", "--password-store=basic", "--user-data-dir=" + profile,
                "--host-resolver-rules=" + rules, "--ignore-certificate-errors", "--test-type",
                "--disable-features=Translate,MediaRouter,OptimizationHints", "--disable-dev-shm-usage",
                "--window-position=0,0", "--window-size=%d,%d" % SCREEN]
        if os.geteuid() == 0:
            argv.append("--no-sandbox")
        return argv + [url]

    def _firefox_argv(self, url):
        """Firefox ESR with a fresh profile: the test hosts resolve to loopback, the test CA is
        trusted, and everything else goes to a dead proxy on loopback, so nothing leaves the machine."""
        profile = tempfile.mkdtemp(prefix="firefox-", dir=self.session)
        prefs = {
            "network.dns.localDomains": "web.whatsapp.com,shop.example.test",
            "network.dns.disableIPv6": True,
            "network.proxy.type": 1, "network.proxy.http": "127.0.0.1", "network.proxy.http_port": 9,
            "network.proxy.ssl": "127.0.0.1", "network.proxy.ssl_port": 9,
            "network.proxy.no_proxies_on": "web.whatsapp.com,shop.example.test,127.0.0.1",
            "network.proxy.allow_hijacking_localhost": False,
            "network.trr.mode": 5, "network.captive-portal-service.enabled": False,
            "network.connectivity-service.enabled": False, "browser.shell.checkDefaultBrowser": False,
            "browser.startup.homepage_override.mstone": "ignore", "browser.aboutwelcome.enabled": False,
            "datareporting.policy.dataSubmissionEnabled": False, "toolkit.telemetry.reportingpolicy.firstRun": False,
            "app.update.enabled": False, "browser.safebrowsing.malware.enabled": False,
            "browser.safebrowsing.phishing.enabled": False, "extensions.update.enabled": False,
            "browser.tabs.warnOnClose": False, "browser.sessionstore.resume_from_crash": False,
            "accessibility.force_disabled": 0, "signon.rememberSignons": False,
            "browser.translations.enable": False, "dom.disable_beforeunload": True,
        }
        with open(os.path.join(profile, "user.js"), "w") as f:
            for name, value in prefs.items():
                f.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
        subprocess.run(["certutil", "-N", "-d", "sql:" + profile, "--empty-password"], check=True,
                       capture_output=True, timeout=30)
        subprocess.run(["certutil", "-A", "-n", "Scrivlo test CA", "-t", "C,,", "-i", self.ca, "-d", "sql:" + profile],
                       check=True, capture_output=True, timeout=30)
        return ["firefox-esr", "--no-remote", "--new-instance", "--profile", profile,
                "--width", str(SCREEN[0]), "--height", str(SCREEN[1]), url]

    def _url(self, base):
        """Firefox reaches the pages on their port; Chromium's resolver rules carry it."""
        if self.kind == "firefox":
            scheme, rest = base.split("://", 1)
            host, path = rest.split("/", 1)
            return "%s://%s:%d/%s" % (scheme, host, self.port, path)
        return base

    def _start_browser(self, url):
        """Starts the browser and waits for its page; once more when it died on the way (Chromium
        does, now and then)."""
        url = self._url(url)
        for attempt in range(2):
            self.browser_starts += 1
            if "browser" in self.processes:
                self.processes.pop("browser").stop()
            launched = time.monotonic()
            browser = self._spawn("browser", self._browser_argv(url))
            try:
                self._wait_for_page(url, browser, 60)
                # Chromium's crashes come a few seconds after the start: see it through that window here.
                wait_until(lambda: self.kind == "webview" or time.monotonic() - launched > STARTUP_WINDOW
                           or not browser.running(), STARTUP_WINDOW + 5, "chromium's start-up window")
                if not browser.running():
                    raise AssertionError("the browser died after showing the page")
                self._activate_browser_window()
                return
            except AssertionError:
                if attempt == 1 or browser.running():
                    raise
                sys.stderr.write("bed: the browser died while starting (status %s), starting it again\n"
                                 % browser.popen.returncode)

    def restart_browser(self, url=CHAT_URL):
        """Kills the browser and starts it afresh (new profile) on url."""
        self._start_browser(url)

    def browser_pid(self):
        return self.processes["browser"].pid

    def _check_browser(self):
        """Starts the browser once more if it died since (it crashes now and then, soon after a start)."""
        browser = self.processes.get("browser")
        if browser is not None and browser.running():
            return
        if self.browser_starts >= 4:
            raise AssertionError("the browser died again (see %s)" % (browser.log_path if browser else "?"))
        sys.stderr.write("bed: the browser is gone (status %s), starting it again\n"
                         % (browser.popen.returncode if browser else None))
        self._start_browser(CHAT_URL)

    def browser_app(self):
        """The browser's AT-SPI application."""
        atspi = _load_atspi()
        desktop = atspi.get_desktop(0)
        pid = self.browser_pid()
        for app in children(desktop):
            try:
                if app.get_process_id() == pid:
                    return app
            except Exception:
                continue
        return None

    def document(self, prefix=None):
        """The web document whose URI starts with prefix (default: the one in the active window)."""
        app = self.browser_app()
        if app is None:
            return None
        for frame in children(app):
            if prefix is None and not has_state(frame, Atspi.StateType.ACTIVE):
                continue
            docs = self._embedded_documents(frame) if self.kind == "webview" else matches(frame, [Atspi.Role.DOCUMENT_WEB])
            for doc in docs:
                if prefix is None or self._document_uri(doc).startswith(prefix):
                    return doc
        return None

    @staticmethod
    def _embedded_documents(frame, limit=64):
        """Web documents near the top of the window, breadth first: a query of the window does not
        reach into the tree that WebKit's web process embeds in it."""
        queue, found = [frame], []
        for index in range(limit):
            if index >= len(queue):
                break
            node = queue[index]
            if node.get_role() == Atspi.Role.DOCUMENT_WEB:
                found.append(node)
            else:
                queue.extend(children(node))
        return found

    @staticmethod
    def _document_uri(doc):
        if doc is None:
            return ""
        try:
            iface = doc.get_document_iface()
            return iface.get_document_attribute_value("URI") or iface.get_document_attribute_value("DocURL") or ""
        except Exception:
            return ""

    def _wait_for_page(self, url, browser, timeout):
        def ready():
            if not browser.running():
                raise _BrowserDied()
            return self._page_ready(url)
        try:
            wait_until(lambda: self._ready_or_died(ready), timeout, "the page %s over AT-SPI" % url, interval=0.2)
        except _BrowserDied:
            raise AssertionError("the browser exited with status %s" % browser.popen.returncode)

    @staticmethod
    def _ready_or_died(ready):
        try:
            return ready()
        except _BrowserDied:
            raise
        except Exception:
            return False

    def _page_ready(self, url):
        if self.kit and url.startswith(self.kit_url(self.kit)):
            return self._kit_ready()
        if url.startswith(self.chat_url):
            return self.message_box() is not None and self._conversation_rendered(url)
        if url.startswith(self.form_url):
            return self.form_field("password") is not None
        return self.document(url) is not None

    def _conversation_rendered(self, url):
        """Every entry of the chat list and every bubble of the open chat are in the tree."""
        import urllib.parse
        query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query))
        chats = self.chat_data()
        count = len(chats)
        if query.get("size") == "large":
            count = max(count, int(query.get("chats", 150)))
        index = min(int(query.get("chat", 0)), count - 1)
        doc = self.document(self.chat_url)
        if doc is None or len(matches(doc, [Atspi.Role.LIST_ITEM])) != count:
            return False
        if query.get("size") == "large" or index >= len(chats):
            return self._bubbles(doc) is not None
        bubbles = self._bubbles(doc)
        return bubbles is not None and len(bubbles) == len(chats[index]["messages"])

    @staticmethod
    def _bubbles(doc):
        """The children of the message list: bubbles, date labels and banners."""
        for landmark in matches(doc, [Atspi.Role.LANDMARK]):
            if landmark.get_name() == "Message list":
                return children(landmark)
        return None

    def chat_texts(self):
        """The texts of the open conversation's bubbles, date labels and banners, top to bottom."""
        doc = self.document(self.chat_url)
        return [flat_text(bubble) for bubble in (self._bubbles(doc) or [])] if doc else []

    def _activate_browser_window(self):
        windows = wait_until(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                                     str(self.browser_pid())],
                                                    env=self.env, capture_output=True, text=True).stdout.split(),
                             20, "a visible browser window")
        self.window = windows[-1]
        try:
            subprocess.run(["xdotool", "windowactivate", "--sync", self.window], env=self.env, capture_output=True,
                           timeout=20)
        except subprocess.TimeoutExpired:
            pass  # callers wait for the focus they need

    def open_url(self, url, ready=None, timeout=60, attempts=3):
        """Loads url in the current tab through the address bar. A freshly started Firefox now and
        then loses the typed address, so it is typed again when the page does not come."""
        check = ready or (lambda bed: bed._page_ready(url))
        if self.kind == "webview":
            # A desktop client has no address bar: it starts afresh on the page.
            self._start_browser(url)
            wait_until(lambda: check(self), timeout, "%s to load" % url, interval=0.2)
            return
        for attempt in range(attempts):
            self._check_browser()
            self._activate_browser_window()
            self.press("ctrl+l")
            self.type_text(url, delay_ms=5)
            self.press("Delete", "Return")  # Delete drops an inline completion from the history
            try:
                wait_until(lambda: check(self), timeout / attempts, "%s to load" % url, interval=0.2)
                return
            except AssertionError:
                if attempt == attempts - 1:
                    raise
                self.press("Escape")

    def open_chat(self, query=""):
        """Loads the chat page afresh (a new document every time) and waits for its box."""
        self.kit = None
        self._loads += 1
        url = self.chat_url + "?" + "&".join(part for part in (query, "load=%d" % self._loads) if part)
        self.open_url(url, ready=lambda bed: bed._document_uri(bed.document(bed.chat_url)) == url
                      and bed._page_ready(url))
        return self.message_box()

    def open_form(self):
        self._loads += 1
        url = self.form_url + "?load=%d" % self._loads
        self.open_url(url, ready=lambda bed: bed._document_uri(bed.document(bed.form_url)) == url
                      and bed._page_ready(url))

    def kit_url(self, name):
        return self.chat_url + "kit/%s/" % name

    def open_kit(self, name):
        """Loads a kit's chat page afresh and waits for its conversation and its message box."""
        if name not in KITS:
            raise ValueError("no kit page %r (pages/kits/)" % name)
        self.kit = name
        self._loads += 1
        url = self.kit_url(name) + "?load=%d" % self._loads
        self.open_url(url, ready=lambda bed: bed._document_uri(bed.document(bed.chat_url)) == url
                      and bed._kit_ready())
        return self.message_box()

    def _kit_ready(self):
        last = self.kit_data()["messages"][-1]["text"]
        return self.message_box() is not None and self.page_has_text(last)

    def page_has_text(self, text):
        """Some element of the page reads text (Firefox's embedded objects spelt out)."""
        doc = self.document(self.chat_url)
        return doc is not None and any(text in flat_text(node) for node in walk(doc, 5000)
                                       if node.get_text_iface() is not None)

    @staticmethod
    def kit_data():
        with open(os.path.join(HERE, "pages", "kits", "conversation.json"), encoding="utf-8") as f:
            return json.load(f)

    @staticmethod
    def chat_data():
        with open(os.path.join(HERE, "pages", "conversations.json"), encoding="utf-8") as f:
            return json.load(f)["chats"]

    # --- elements --------------------------------------------------------------------------

    def message_box(self):
        doc = self.document(self.chat_url)
        if doc is None:
            return None
        if self.kit:
            return self._kit_box(doc)
        for entry in matches(doc, [Atspi.Role.ENTRY, Atspi.Role.SECTION], [Atspi.StateType.EDITABLE]):
            if attributes(entry).get("id") == "compose":
                return entry
        return None

    @staticmethod
    def _kit_box(doc):
        """A kit's page has one editable field: the outermost editable element (the text inside a
        contenteditable box is editable too)."""
        for node in matches(doc, [], [Atspi.StateType.EDITABLE]):
            parent = node.get_parent()
            if parent is None or not has_state(parent, Atspi.StateType.EDITABLE):
                return node
        return None

    def form_field(self, which):
        doc = self.document(self.form_url)
        if doc is None:
            return None
        role = Atspi.Role.PASSWORD_TEXT if which == "password" else Atspi.Role.ENTRY
        for entry in matches(doc, [role]):
            if which == "password" or (entry.get_name() or "") == "Name":
                return entry
        return None

    def focused(self):
        """The focused element of the browser's active window. Chromium keeps STATE_FOCUSED on the
        page's last focused element while its own UI has focus, so an element outside web content wins."""
        app = self.browser_app()
        for frame in children(app) if app else []:
            if has_state(frame, Atspi.StateType.ACTIVE):
                if self.kind == "webview":
                    doc = self.document()
                    found = matches(doc, [], [Atspi.StateType.FOCUSED]) if doc else []
                    return found[-1] if found else None
                found = matches(frame, [], [Atspi.StateType.FOCUSED], limit=10)
                outside = [node for node in found if not self._in_web_content(node)]
                return (outside or found or [None])[0]
        return None

    @staticmethod
    def _in_web_content(node):
        for _ in range(40):
            node = node.get_parent()
            if node is None:
                return False
            if node.get_role() == Atspi.Role.DOCUMENT_WEB:
                return True
        return False

    @staticmethod
    def valid_extents(accessible, timeout=10):
        """extents() once they are readable: Firefox answers -1 for a moment after a change."""
        return wait_until(lambda: (lambda e: e if e[2] > 0 and e[3] > 0 else None)(extents(accessible)),
                          timeout, "the element's extents")

    def _center(self, accessible):
        x, y, width, height = self.valid_extents(accessible)
        return x + width // 2, y + height // 2

    def click(self, accessible):
        x, y = self._center(accessible)
        # No --sync: it waits for a motion event that never comes when the pointer is already there.
        self._xdotool("mousemove", str(x), str(y), "click", "1")

    def focus_message_box(self):
        self._check_browser()
        box = wait_until(self.message_box, 20, "the chat page's message box")
        self._activate_browser_window()
        self.click(box)
        wait_until(lambda: has_state(self.message_box(), Atspi.StateType.FOCUSED), 10,
                   "the message box to take keyboard focus")
        return self.message_box()

    def focus_form_field(self, which):
        field = wait_until(lambda: self.form_field(which), 20, "the %s field" % which)
        self._activate_browser_window()
        self.click(field)
        wait_until(lambda: has_state(self.form_field(which), Atspi.StateType.FOCUSED), 10,
                   "the %s field to take keyboard focus" % which)
        return field

    def click_chat(self, name):
        """Opens the chat of that name from the chat list and waits for its conversation."""
        index = next(i for i, chat in enumerate(self.chat_data()) if chat["name"] == name)
        doc = wait_until(lambda: self.document(self.chat_url), 10, "the chat page")
        entry = wait_until(lambda: next((item for item in matches(doc, [Atspi.Role.LIST_ITEM])
                                         if flat_text(item).startswith(name)), None),
                           10, "the chat %r in the list" % name)
        self.click(entry)
        first = next(m for m in self.chat_data()[index]["messages"] if "text" in m)["text"]
        wait_until(lambda: any(text.startswith(first) for text in self.chat_texts()), 10,
                   "the conversation with %s to open" % name)

    # --- keys and text ---------------------------------------------------------------------

    def _xdotool(self, *args):
        result = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise AssertionError("xdotool %s failed: %s" % (" ".join(args), result.stderr))

    def type_text(self, text, delay_ms=12):
        if not text.isascii():
            raise ValueError("xdotool types ASCII only; paste other text")
        self._xdotool("type", "--delay", str(delay_ms), "--", text)

    def press(self, *keys):
        for key in keys:
            self._xdotool("key", "--clearmodifiers", key)

    def message_box_text(self):
        box = self.message_box()
        return None if box is None else text_of(box)

    def draft(self):
        """The draft as the user sees it: Chromium reads an empty box as its placeholder (or "\\n"
        after clearing) and a trailing blank as U+00A0 for a moment; a placeholder drawn by CSS is
        a child the user cannot edit (Chromium) or text marked auto-generated (Firefox)."""
        if self.kit:
            return self._kit_draft()
        text = self.message_box_text()
        if text is None:
            return None
        if (text == PLACEHOLDER and self._box_is_empty()) or self._shows_only_drawn_text():
            return ""
        return text.replace("\ufffc", "").replace("\u00a0", " ").rstrip("\n")

    def _kit_draft(self):
        """A kit's box as the user sees it. Its CSS placeholder is generated content, which the
        browsers put into the box's text (Chromium as an embedded object, U+FFFC, Firefox as the
        words themselves); a box that reads only that is empty."""
        box = self.message_box()
        if box is None:
            return None
        text = flat_text(box).replace("\u00a0", " ").replace("\ufffc", "")
        if text.strip() in ("", self.kit_data()["placeholder"]):
            return ""
        return text.rstrip("\n")

    def _box_is_empty(self):
        # In Chromium typed text is a text leaf inside the box; the placeholder is only its name.
        box = self.message_box()
        return self.kind == "chromium" and not any(child.get_role() == Atspi.Role.STATIC for child in children(box))

    def _shows_only_drawn_text(self):
        box = self.message_box()
        if self.kind == "chromium":
            kids = children(box)
            return bool(kids) and not any(has_state(child, Atspi.StateType.EDITABLE) for child in kids)
        text = box.get_text_iface()
        count = text.get_character_count() if text else 0
        if count == 0:
            return False
        run = text.get_attribute_run(0, False)
        return run[0].get("auto-generated") == "true" and run.start_offset == 0 and run.end_offset >= count

    def wait_for_draft(self, expected, timeout=10):
        last = []

        def same():
            last[:] = [self.draft()]
            return last[0] == expected
        try:
            wait_until(same, timeout, "the message box to read %r" % expected)
        except AssertionError:
            raise AssertionError("the message box reads %r, expected %r" % (last[0] if last else None, expected))
        return expected

    def clear_message_box(self):
        self.focus_message_box()
        self.press("ctrl+a", "BackSpace")
        self.wait_for_draft("")

    def wait_until(self, condition, timeout=20.0, message="condition"):
        return wait_until(condition, timeout, message)

    # --- clipboard -------------------------------------------------------------------------

    def clipboard_set(self, text=None, image_png=None):
        """Owns the CLIPBOARD with xclip (it serves until someone else takes it)."""
        name = "xclip-%d" % time.monotonic_ns()
        if image_png is not None:
            path = os.path.join(self.session, name + ".png")
            with open(path, "wb") as f:
                f.write(image_png)
            argv = ["xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", path]
        else:
            path = os.path.join(self.session, name + ".txt")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            argv = ["xclip", "-quiet", "-selection", "clipboard", "-t", "UTF8_STRING", "-i", path]
        self._spawn(name, argv)
        wait_until(lambda: self.clipboard_targets(), 10, "xclip to own the clipboard")

    def sample_png(self, size=8, colour="red"):
        """A small PNG made by ImageMagick, for clipboard images."""
        return subprocess.run(["convert", "-size", "%dx%d" % (size, size), "xc:" + colour, "png:-"],
                              check=True, capture_output=True, timeout=30).stdout

    def clipboard_targets(self):
        result = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"], env=self.env,
                                capture_output=True, text=True, timeout=10)
        return result.stdout.split() if result.returncode == 0 else []

    def clipboard_bytes(self, target):
        result = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target], env=self.env,
                                capture_output=True, timeout=10)
        return result.stdout if result.returncode == 0 else None

    def clipboard_text(self):
        data = self.clipboard_bytes("UTF8_STRING")
        return None if data is None else data.decode("utf-8", "replace")

    # --- pictures --------------------------------------------------------------------------

    def artifacts(self):
        folder = os.path.join(artifacts_root(), self.name)
        os.makedirs(folder, exist_ok=True)
        return folder

    def screenshot(self, name):
        path = os.path.join(self.artifacts(), re.sub(r"[^A-Za-z0-9_.-]+", "-", name) + ".png")
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True, capture_output=True,
                       timeout=30)
        return path

    def _save_logs(self):
        if not self.session or not os.path.isdir(self.logs):
            return
        target = os.path.join(self.artifacts(), "logs")
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(self.logs, target, dirs_exist_ok=True)

    # --- Scrivlo ---------------------------------------------------------------------------

    def start_test_server(self, *args):
        name = "test-server-%d" % time.monotonic_ns()
        server = self._spawn(name, [program("SCRIVLO_TEST_SERVER", "scrivlo-test-server"), *args],
                             stdout=subprocess.PIPE)
        line = _read_line(server.popen.stdout, 20, "scrivlo-test-server")
        if not line.startswith("listening on "):
            raise AssertionError("scrivlo-test-server said %r" % line)
        return server, line[len("listening on "):].strip()

    def scrivlo_env(self, root, api_url=None, extra=None):
        env = dict(self.env)
        env.update(XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_DATA_HOME=os.path.join(root, "data"),
                   XDG_STATE_HOME=os.path.join(root, "state"), XDG_CACHE_HOME=os.path.join(root, "cache"),
                   OPENROUTER_API_KEY="test",
                   # The update feed on loopback where nothing listens: no lookup leaves the machine.
                   SCRIVLO_UPDATE_FEED="http://127.0.0.1:9/scrivlo-feed.json",
                   SCRIVLO_INSTALL_PATH=os.path.join(root, "opt", "Scrivlo.app"))
        if api_url:
            env["SCRIVLO_API_URL"] = api_url
        env.update(extra or {})
        return env

    def start_scrivlo(self, args=(), env=None, preferences=None, server_args=()):
        app = Scrivlo(self, list(args), env or {}, preferences or {}, list(server_args))
        self._scrivlos.append(app)
        return app

    def run_scrivlo(self, *args, timeout=60, env=None, input=None):
        """Runs `scrivlo ARGS` to its end in the session with private XDG folders; env may add
        SCRIVLO_API_URL (see start_test_server)."""
        root = tempfile.mkdtemp(prefix="run-", dir=self.session)
        return subprocess.run([program("SCRIVLO_BIN", "scrivlo"), *args], env=self.scrivlo_env(root, extra=env),
                              input=input, capture_output=True, text=True, timeout=timeout)

    def start_scripted(self, argv, root=None, env=None):
        """A line-driven helper program (Scripted) with a Scrivlo environment of its own."""
        root = root or tempfile.mkdtemp(prefix="helper-", dir=self.session)
        return Scripted(self, list(argv), self.scrivlo_env(root, extra=env))

    def inspect(self, wait=3):
        """`scrivlo inspect --json`: (exit status, the JSON object or None, the whole result)."""
        result = self.run_scrivlo("inspect", "--json", "--wait", str(wait), timeout=wait + 60)
        try:
            data = json.loads(result.stdout)
        except ValueError:
            data = None
        return result.returncode, data, result


class Scripted:
    """A helper program driven by lines: commands on its standard input, reports read from its
    standard output (a reader thread, so a silent program never blocks the test). Closing its
    input ends it; stop() ends it by its id otherwise."""

    def __init__(self, bed, argv, env):
        import queue
        import threading
        self.bed = bed
        self.name = "%s-%d" % (os.path.basename(argv[0]), time.monotonic_ns())
        self._stderr = open(os.path.join(bed.logs, self.name + ".log"), "ab")
        self.popen = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=self._stderr, start_new_session=True, preexec_fn=_die_with_parent)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        bed._helpers.append(self)

    def _read(self):
        for raw in self.popen.stdout:
            self.lines.put(raw.decode("utf-8", "replace").rstrip("\n"))
        self.lines.put(None)

    def expect(self, wanted, timeout=20):
        """The next line, which must equal `wanted`."""
        import queue
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("%s said nothing within %d s (waiting for %r)" % (self.name, timeout, wanted))
        if line != wanted:
            raise AssertionError("%s said %r, expected %r" % (self.name, "<end of output>" if line is None else line,
                                                             wanted))

    def send(self, line):
        self.popen.stdin.write((line + "\n").encode())
        self.popen.stdin.flush()

    def stop(self):
        if self.popen.poll() is None:
            try:
                self.popen.stdin.close()
                self.popen.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                pass
        if self.popen.poll() is None:
            os.killpg(self.popen.pid, signal.SIGKILL)
            self.popen.wait()
        self._stderr.close()
        if self in self.bed._helpers:
            self.bed._helpers.remove(self)


class _BrowserDied(Exception):
    pass


class Scrivlo:
    """build/bin/scrivlo in the bed's session with private XDG folders and a loopback service."""

    def __init__(self, bed, args, env, preferences, server_args):
        self.bed = bed
        self.root = tempfile.mkdtemp(prefix="scrivlo-", dir=bed.session)
        self.server, self.server_url = (None, env.get("SCRIVLO_API_URL"))
        self.requests_file = os.path.join(self.root, "requests.jsonl")
        if not self.server_url:
            self.server, self.server_url = bed.start_test_server("--requests", self.requests_file, *server_args)
        full_env = bed.scrivlo_env(self.root, self.server_url, env)
        self.config_dir = os.path.join(full_env["XDG_CONFIG_HOME"], "Scrivlo")
        self.data_dir = os.path.join(full_env["XDG_DATA_HOME"], "Scrivlo")
        self.log_path = os.path.join(full_env["XDG_STATE_HOME"], "Scrivlo", "Scrivlo.log")
        # The file exists from the start, so a test can change it while Scrivlo runs.
        os.makedirs(self.config_dir, exist_ok=True)
        with open(self.preferences_path(), "w", encoding="utf-8") as f:
            f.write("[General]\n")
            for key, value in preferences.items():
                f.write("%s=%s\n" % (key, self._ini(value)))
        self.process = bed._spawn("scrivlo-%d" % time.monotonic_ns(), [program("SCRIVLO_BIN", "scrivlo"), *args],
                                  env=full_env)

    def preferences_path(self):
        return os.path.join(self.config_dir, "Scrivlo.conf")

    @staticmethod
    def _ini(value):
        return ("true" if value else "false") if isinstance(value, bool) else str(value)

    def set_preference(self, key, value):
        """Changes one key in the preferences file as another program would; Scrivlo sees it on its next read."""
        with open(self.preferences_path(), encoding="utf-8") as f:
            lines = [line for line in f.read().splitlines() if not line.startswith(key + "=")]
        lines.append("%s=%s" % (key, self._ini(value)))
        with open(self.preferences_path(), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")

    def running(self):
        return self.process.running()

    def log_text(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def log_lines(self):
        return self.log_text().splitlines()

    def wait_log(self, pattern, timeout=20, since=0):
        """The first log line (from line index `since`) matching the regular expression."""
        regex = re.compile(pattern)

        def found():
            if not self.running():
                raise AssertionError("scrivlo exited with status %s; output:\n%s\nlog:\n%s"
                                     % (self.process.popen.returncode, self.process.log_text(), self.log_text()))
            return next((line for line in self.log_lines()[since:] if regex.search(line)), None)
        try:
            return wait_until(found, timeout, "log line /%s/" % pattern)
        except AssertionError as error:
            if "scrivlo exited" in str(error):
                raise
            raise AssertionError("%s; the log has:\n%s%s" % (error, self.log_text(), self.threads()))

    def threads(self):
        """Where each of the program's threads is, from gdb where the bed has it: a wait that timed
        out then shows whether the program was busy, blocked or idle."""
        if not shutil.which("gdb") or not self.running():
            return ""
        try:
            trace = subprocess.run(["gdb", "-p", str(self.process.popen.pid), "-batch", "-nx",
                                    "-ex", "thread apply all bt 25"], capture_output=True, timeout=60).stdout
        except subprocess.TimeoutExpired:
            return "\n(gdb did not finish)"
        return "\nits threads:\n" + trace.decode("utf-8", "replace")

    def requests(self):
        try:
            with open(self.requests_file, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def stop(self):
        self.process.stop()
        if self.server:
            self.server.stop()
        if self in self.bed._scrivlos:
            self.bed._scrivlos.remove(self)


class BedTestCase(unittest.TestCase):
    """A test case class whose module shares one bed, started before its first test. Set
    `browser = False` on the module's first class for a bed without Chromium."""

    bed = None
    browser = True
    bed_class = None  # Bed unless a module's first class names another (gnomebed.GnomeBed)

    @classmethod
    def setUpClass(cls):
        if BedTestCase.bed is None:
            module = os.path.splitext(os.path.basename(sys.modules[cls.__module__].__file__ or cls.__module__))[0]
            BedTestCase.bed = (cls.bed_class or Bed)(module)
            try:
                BedTestCase.bed.start(browser=cls.browser)
            except BaseException:
                BedTestCase.bed.stop()
                BedTestCase.bed = None
                raise

    def tearDown(self):
        # A picture of the screen after every failed test helps more than any message.
        outcome = getattr(self, "_outcome", None)
        result = getattr(outcome, "result", None)
        failed = result is not None and any(test is self for test, _ in result.failures + result.errors)
        if failed and BedTestCase.bed is not None:
            try:
                BedTestCase.bed.screenshot("failed-" + self.id().rsplit(".", 1)[-1])
            except Exception:
                pass


# Why the bed could not start here, when it could not: the module then reports itself skipped.
_bed_missing = None
SKIPPED = 77  # ctest's SKIP_RETURN_CODE for the e2e modules


def main():
    """Runs the calling test module; its bed is stopped at the end whatever happens. A module whose
    bed could not start exits with SKIPPED, so ctest shows it Skipped, never Passed."""
    try:
        # gi and pyatspi warn about their own deprecations on every call.
        run = unittest.main(module="__main__", verbosity=2, exit=False, warnings="ignore")
    finally:
        if BedTestCase.bed is not None:
            BedTestCase.bed.stop()
    if not run.result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIPPED if _bed_missing else 0)
