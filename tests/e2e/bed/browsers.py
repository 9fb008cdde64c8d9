"""The browser that shows the test pages: Debian's Chromium, Firefox ESR, webview.py (a desktop
client's window that is only a WebKitGTK view) or qtwebview.py (a desktop client on Qt WebEngine,
identified as ZapZap), each with a fresh profile in which only the test
hosts resolve, so nothing leaves the machine."""

import json
import os
import subprocess
import sys
import tempfile
import time

from . import atspi
from .pages import CHAT_URL
from .processes import E2E, wait_until
from .session import SCREEN

STARTUP_WINDOW = 4.0  # seconds after a browser start in which it is seen to stay up
CLIENTS = ("webview", "qtwebview")  # desktop clients: a window around a web view, no address bar
PROGRAMS = {"chromium": "chromium", "firefox": "firefox-esr"}


class _BrowserDied(Exception):
    pass


def document_uri(doc):
    """The address a web document shows, "" when it has none."""
    if doc is None:
        return ""
    try:
        iface = doc.get_document_iface()
        return iface.get_document_attribute_value("URI") or iface.get_document_attribute_value("DocURL") or ""
    except Exception:
        return ""


def _embedded_documents(frame, limit=64):
    """Web documents near the top of the window, breadth first: a query of the window does not
    reach into the tree that WebKit's web process embeds in it."""
    document_web = atspi.load().Role.DOCUMENT_WEB
    queue, found = [frame], []
    for index in range(limit):
        if index >= len(queue):
            break
        node = queue[index]
        if node.get_role() == document_web:
            found.append(node)
        else:
            queue.extend(atspi.children(node))
    return found


class Browser:
    """kind: "chromium", "firefox", "webview" or "qtwebview". page_ready(url) says whether the page at url is
    all in the tree; keys brings the browser's window to the front; `starts` counts its starts."""

    def __init__(self, kind, session, pages, keys, page_ready):
        self.kind = kind
        self.session = session
        self.pages = pages
        self.keys = keys
        self.page_ready = page_ready
        self.starts = 0

    @property
    def pid(self):
        return self.session.processes["browser"].pid

    def address(self, base):
        """base as the browser shows it: Firefox reaches the pages on their port; Chromium's
        resolver rules carry it."""
        if self.kind == "firefox":
            scheme, rest = base.split("://", 1)
            host, path = rest.split("/", 1)
            return "%s://%s:%d/%s" % (scheme, host, self.pages.port, path)
        return base

    def start(self, url):
        """Starts the browser afresh on url and waits for its page; once more when it died on the
        way (Chromium does, now and then)."""
        url = self.address(url)
        for attempt in range(2):
            self.starts += 1
            if "browser" in self.session.processes:
                self.session.processes.pop("browser").stop()
            launched = time.monotonic()
            browser = self.session.spawn("browser", self._argv(url))
            try:
                self._wait_for_page(url, browser, 60)
                # Chromium's crashes come a few seconds after the start: see it through that window here.
                wait_until(lambda: self.kind in CLIENTS or time.monotonic() - launched > STARTUP_WINDOW
                           or not browser.running(), STARTUP_WINDOW + 5, "chromium's start-up window")
                if not browser.running():
                    raise AssertionError("the browser died after showing the page")
                self.activate()
                return
            except AssertionError:
                if attempt == 1 or browser.running():
                    raise
                sys.stderr.write("bed: the browser died while starting (status %s), starting it again\n"
                                 % browser.popen.returncode)

    def ensure_running(self):
        """Starts the browser once more on the chat page if it died since (it crashes now and
        then, soon after a start)."""
        browser = self.session.processes.get("browser")
        if browser is not None and browser.running():
            return
        if self.starts >= 4:
            raise AssertionError("the browser died again (see %s)" % (browser.log_path if browser else "?"))
        sys.stderr.write("bed: the browser is gone (status %s), starting it again\n"
                         % (browser.popen.returncode if browser else None))
        self.start(CHAT_URL)

    def activate(self):
        self.keys.activate(self.pid)

    def app(self):
        """The browser's AT-SPI application."""
        return atspi.application(self.pid)

    def document(self, prefix=None):
        """The web document whose URI starts with prefix (default: the one in the active window)."""
        app = self.app()
        if app is None:
            return None
        Atspi = atspi.load()
        for frame in atspi.children(app):
            if prefix is None and not atspi.has_state(frame, Atspi.StateType.ACTIVE):
                continue
            docs = (_embedded_documents(frame) if self.kind in CLIENTS
                    else atspi.matches(frame, [Atspi.Role.DOCUMENT_WEB]))
            for doc in docs:
                if prefix is None or self.uri(doc).startswith(prefix):
                    return doc
        return None

    def uri(self, doc):
        """The address doc shows. Qt's bridge tells none: there it is the one the client last loaded."""
        if self.kind != "qtwebview" or doc is None:
            return document_uri(doc)
        browser = self.session.processes.get("browser")
        loaded = [line.split(" ", 1)[1] for line in (browser.log_text() if browser else "").splitlines()
                  if line.startswith("loaded ")]
        return loaded[-1] if loaded else ""

    def focused(self):
        """The focused element of the browser's active window. Chromium keeps STATE_FOCUSED on the
        page's last focused element while its own UI has focus, so an element outside web content wins."""
        Atspi = atspi.load()
        app = self.app()
        for frame in atspi.children(app) if app else []:
            if atspi.has_state(frame, Atspi.StateType.ACTIVE):
                if self.kind in CLIENTS:
                    doc = self.document()
                    found = atspi.matches(doc, [], [Atspi.StateType.FOCUSED]) if doc else []
                    return found[-1] if found else None
                found = atspi.matches(frame, [], [Atspi.StateType.FOCUSED], limit=10)
                outside = [node for node in found if not atspi.in_web_content(node)]
                return (outside or found or [None])[0]
        return None

    def _wait_for_page(self, url, browser, timeout):
        def ready():
            if not browser.running():
                raise _BrowserDied()
            return self.page_ready(url)

        def ready_or_died():
            try:
                return ready()
            except _BrowserDied:
                raise
            except Exception:
                return False
        try:
            wait_until(ready_or_died, timeout, "the page %s over AT-SPI" % url, interval=0.2)
        except _BrowserDied:
            raise AssertionError("the browser exited with status %s" % browser.popen.returncode)

    # --- command lines -----------------------------------------------------------------------

    def _argv(self, url):
        if self.kind == "firefox":
            return self._firefox_argv(url)
        if self.kind == "webview":
            return ["/usr/bin/python3", os.path.join(E2E, "webview.py"), "--pages-port", str(self.pages.port), url]
        if self.kind == "qtwebview":
            return ["/usr/bin/python3", os.path.join(E2E, "qtwebview.py"), "--pages-port", str(self.pages.port), url]
        return self._chromium_argv(url)

    def _chromium_argv(self, url):
        profile = tempfile.mkdtemp(prefix="chromium-", dir=self.session.folder)
        # Only the test pages resolve; nothing leaves the machine.
        rules = ("MAP web.whatsapp.com 127.0.0.1:{0}, MAP shop.example.test 127.0.0.1:{0}, "
                 "MAP * ~NOTFOUND, EXCLUDE 127.0.0.1").format(self.pages.port)
        argv = ["chromium", "--force-renderer-accessibility", "--disable-gpu", "--no-first-run",
                "--no-default-browser-check", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-domain-reliability", "--no-pings", "--password-store=basic",
                "--user-data-dir=" + profile, "--host-resolver-rules=" + rules, "--ignore-certificate-errors",
                "--test-type", "--disable-features=Translate,MediaRouter,OptimizationHints",
                "--disable-dev-shm-usage", "--window-position=0,0", "--window-size=%d,%d" % SCREEN]
        if os.geteuid() == 0:
            argv.append("--no-sandbox")
        return argv + [url]

    def _firefox_argv(self, url):
        """Firefox ESR with a fresh profile: the test hosts resolve to loopback, the test CA is
        trusted, and everything else goes to a dead proxy on loopback, so nothing leaves the machine."""
        profile = tempfile.mkdtemp(prefix="firefox-", dir=self.session.folder)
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
        subprocess.run(["certutil", "-A", "-n", "Scrivlo test CA", "-t", "C,,", "-i", self.pages.ca,
                        "-d", "sql:" + profile], check=True, capture_output=True, timeout=30)
        return ["firefox-esr", "--no-remote", "--new-instance", "--profile", profile,
                "--width", str(SCREEN[0]), "--height", str(SCREEN[1]), url]
