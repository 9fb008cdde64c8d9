"""The bed a test drives: a session (session.py), the keys (keys.py), the clipboard, and, unless
it is started without one, the page server and a browser showing the test pages, with what a user
does on those pages: open them, focus their fields, type, read the draft back."""

import atexit
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from . import atspi, pages
from . import scrivlo as scrivlo_program
from .browsers import CLIENTS, PROGRAMS, Browser
from .clipboard import Clipboard
from .keys import Xdotool
from .pages import CHAT_URL, FORM_URL, KITS, WHATSAPP
from .processes import program, wait_until
from .session import Session


class BedMissing(unittest.SkipTest):
    """A part of the bed is not installed on this machine."""


def on_ci():
    return os.environ.get("CI", "").lower() in ("1", "true", "yes")


class Bed:
    """One bed per process: AT-SPI binds this process to the bed's buses the first time it is used.
    `session`, `keys`, `clipboard` and `browser` are its parts; `kind` the browser ("chromium",
    "firefox", "webview", "qtwebview" or None), `chat_url` and `form_url` the pages' addresses as it shows them."""

    session_class = Session

    def __init__(self, name="bed"):
        self.name = name
        self.session = self.session_class(name)
        self.clipboard = Clipboard(self.session)
        self.kind = None
        self.keys = None
        self.pages = None
        self.browser = None
        self.chat_url = self.form_url = None
        self._kit = None  # the kit whose page open_kit() loaded last
        self._loads = 0
        self._scrivlos = []
        self._started = False

    # --- life cycle ------------------------------------------------------------------------

    def missing(self, kind):
        """Why a bed with that browser cannot run on this machine, or None."""
        program_name = PROGRAMS.get(kind, "Xvfb")
        missing = shutil.which("Xvfb") is None or shutil.which(program_name) is None
        if kind == "webview" and not missing:
            program_name = "WebKitGTK's GObject bindings (gir1.2-webkit2-4.1)"
            missing = subprocess.run(["/usr/bin/python3", "-c", "import gi; gi.require_version('WebKit2', '4.1')"],
                                     capture_output=True, timeout=60).returncode != 0
        if kind == "qtwebview" and not missing:
            program_name = "PyQt6's Qt WebEngine (python3-pyqt6.qtwebengine)"
            missing = subprocess.run(["/usr/bin/python3", "-c", "import PyQt6.QtWebEngineWidgets"],
                                     capture_output=True, timeout=60).returncode != 0
        if missing:
            return "the desktop test bed needs Xvfb and %s (scripts/dev build installs them)" % program_name
        return None

    def start(self, browser=True):
        """The whole session. browser: True or "chromium", "firefox" (Firefox ESR), "webview", "qtwebview", or
        False for no pages and no browser (tray, settings tests). A missing part skips (BedMissing),
        except on CI, which installs the bed: there it is a failure."""
        self.kind = "chromium" if browser is True else browser or None
        reason = self.missing(self.kind)
        if reason:
            if on_ci():
                raise RuntimeError(reason)
            raise BedMissing(reason)
        atexit.register(self.stop)
        # A plain kill (ctest, the user) still tears the session down.
        signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))
        self._started = True
        self.session.start()
        self.keys = self.start_keys()
        if self.kind:
            self.pages = pages.PageServer(self.session)
            self.pages.start()
            self.browser = Browser(self.kind, self.session, self.pages, self.keys, self._page_ready)
            self.chat_url, self.form_url = self.browser.address(CHAT_URL), self.browser.address(FORM_URL)
            self.browser.start(CHAT_URL)
        return self

    def start_keys(self):
        """The keyboard and pointer of this kind of session."""
        return Xdotool(self.session)

    def stop(self):
        """Stops everything the bed started; idempotent, and also runs at exit."""
        if not self._started:
            return
        self._started = False
        for app in list(self._scrivlos):
            app.stop()
        self.session.stop()

    # --- pages -----------------------------------------------------------------------------

    def _page_ready(self, url):
        if self._kit and url.startswith(self._kit_url(self._kit)):
            return self._kit_ready()
        if url.startswith(self.chat_url):
            return self.message_box() is not None and pages.conversation_rendered(
                self.browser.document(self.chat_url), url)
        if url.startswith(self.form_url):
            return self.form_field("password") is not None
        return self.browser.document(url) is not None

    def _open(self, url, ready, timeout=60, attempts=3):
        """Loads url in the current tab through the address bar until ready(). A freshly started
        Firefox now and then loses the typed address, so it is typed again when the page does not come."""
        if self.kind in CLIENTS:
            # A desktop client has no address bar: it starts afresh on the page.
            self.browser.start(url)
            wait_until(ready, timeout, "%s to load" % url, interval=0.2)
            return
        for attempt in range(attempts):
            self.browser.ensure_running()
            self.browser.activate()
            self.press("ctrl+l")
            self.type_text(url, delay_ms=5)
            self.press("Delete", "Return")  # Delete drops an inline completion from the history
            try:
                wait_until(ready, timeout / attempts, "%s to load" % url, interval=0.2)
                return
            except AssertionError:
                if attempt == attempts - 1:
                    raise
                self.press("Escape")

    def _open_fresh(self, base, query, ready):
        """Loads base?query afresh: a new document every time, ready once it is the one shown."""
        self._loads += 1
        url = base + "?" + "&".join(part for part in (query, "load=%d" % self._loads) if part)
        self._open(url, lambda: self.browser.uri(self.browser.document(base)) == url and ready(url))

    def open_chat(self, query=""):
        """The chat page afresh ("chat=1", "size=large"), once it is all in the tree; returns the
        message box."""
        self._kit = None
        self._open_fresh(self.chat_url, query, self._page_ready)
        return self.message_box()

    def open_form(self):
        """The sign-in page afresh, once its fields are in the tree."""
        self._open_fresh(self.form_url, "", self._page_ready)

    def _kit_url(self, name):
        return self.chat_url + "kit/%s/" % name

    def open_kit(self, name):
        """The chat page built from a third-party chat UI kit (KITS, or WHATSAPP: CHAT_URL/kit/NAME/),
        once its last message and its message box are in the tree; returns the box. Until
        open_chat(), the message box is the kit's."""
        if name not in KITS + (WHATSAPP,):
            raise ValueError("no kit page %r (pages/kits/)" % name)
        self._kit = name
        self._loads += 1
        url = self._kit_url(name) + "?load=%d" % self._loads
        self._open(url, lambda: self.browser.uri(self.browser.document(self.chat_url)) == url and self._kit_ready())
        return self.message_box()

    def _kit_ready(self):
        # An emoji drawn as an image is an embedded object without text: look for the longest
        # run of the last message that has none.
        last = pages.page_data(self._kit)["messages"][-1]["text"]
        words = max(re.split(r"[^\x00-\x7f]+", last), key=len).strip()
        return self.message_box() is not None and self.page_has_text(words)

    def page_has_text(self, text):
        """Some element of the chat page reads text (Enter sent it, F9 added it)."""
        return pages.has_text(self.browser.document(self.chat_url), text)

    def chat_texts(self):
        """The texts of the open conversation's bubbles, date labels and banners, top to bottom."""
        doc = self.browser.document(self.chat_url)
        return [atspi.flat_text(bubble) for bubble in (pages.bubbles(doc) or [])] if doc else []

    # --- elements --------------------------------------------------------------------------

    def message_box(self):
        """The chat page's (or the kit's) message box, or None."""
        doc = self.browser.document(self.chat_url)
        if doc is None:
            return None
        return pages.kit_box(doc) if self._kit else pages.compose_box(doc)

    def form_field(self, which):
        """The sign-in page's "name" or "password" field, or None."""
        doc = self.browser.document(self.form_url)
        return None if doc is None else pages.form_field(doc, which)

    def draft(self):
        """The message box's text as the user sees it ("" when empty)."""
        box = self.message_box()
        return pages.kit_draft(box, self._kit) if self._kit else pages.chat_draft(box, self.kind)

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

    def focus_message_box(self):
        """Clicks the message box and waits until AT-SPI says it is focused; returns it."""
        self.browser.ensure_running()
        box = wait_until(self.message_box, 20, "the chat page's message box")
        self.browser.activate()
        self.click(box)
        focused = atspi.load().StateType.FOCUSED
        wait_until(lambda: atspi.has_state(self.message_box(), focused), 10,
                   "the message box to take keyboard focus")
        return self.message_box()

    def clear_message_box(self):
        self.focus_message_box()
        self.press("ctrl+a", "BackSpace")
        self.wait_for_draft("")

    def focus_form_field(self, which):
        field = wait_until(lambda: self.form_field(which), 20, "the %s field" % which)
        self.browser.activate()
        self.click(field)
        focused = atspi.load().StateType.FOCUSED
        wait_until(lambda: atspi.has_state(self.form_field(which), focused), 10,
                   "the %s field to take keyboard focus" % which)
        return field

    def click_chat(self, name):
        """Opens the chat of that name from the chat list and waits for its conversation."""
        chats = pages.chat_data()
        index = next(i for i, chat in enumerate(chats) if chat["name"] == name)
        doc = wait_until(lambda: self.browser.document(self.chat_url), 10, "the chat page")
        list_item = atspi.load().Role.LIST_ITEM
        entry = wait_until(lambda: next((item for item in atspi.matches(doc, [list_item])
                                         if atspi.flat_text(item).startswith(name)), None),
                           10, "the chat %r in the list" % name)
        self.click(entry)
        first = next(m for m in chats[index]["messages"] if "text" in m)["text"]
        wait_until(lambda: any(text.startswith(first) for text in self.chat_texts()), 10,
                   "the conversation with %s to open" % name)

    # --- keys ------------------------------------------------------------------------------

    def click(self, accessible):
        self.keys.click(accessible)

    def type_text(self, text, delay_ms=12):
        """Types into the focused window, ASCII only."""
        self.keys.type_text(text, delay_ms)

    def press(self, *keys):
        """Presses keys in turn (xdotool key names: Tab, shift+Tab, ctrl+l, Return)."""
        self.keys.press(*keys)

    # --- Scrivlo ---------------------------------------------------------------------------

    def start_test_server(self, *args):
        """A scrivlo-test-server: (its Process, its URL)."""
        return scrivlo_program.start_test_server(self.session, *args)

    def scrivlo_env(self, root, extra=None):
        return scrivlo_program.scrivlo_env(self.session.env, root, extra=extra)

    def start_scrivlo(self, args=(), env=None, preferences=None, server_args=()):
        """build/bin/scrivlo with a test server of its own (server_args); a Scrivlo."""
        app = scrivlo_program.Scrivlo(self.session, list(args), env or {}, preferences or {}, list(server_args),
                                      on_stop=self._forget)
        self._scrivlos.append(app)
        return app

    def _forget(self, app):
        if app in self._scrivlos:
            self._scrivlos.remove(app)

    def scrivlos(self):
        """The Scrivlos started and not yet stopped."""
        return list(self._scrivlos)

    def run_scrivlo(self, *args, timeout=60, env=None):
        """Runs `scrivlo ARGS` to its end in the session with private XDG folders; env may add
        SCRIVLO_API_URL (see start_test_server). The CompletedProcess."""
        root = tempfile.mkdtemp(prefix="run-", dir=self.session.folder)
        return subprocess.run([program("SCRIVLO_BIN", "scrivlo"), *args], env=self.scrivlo_env(root, extra=env),
                              capture_output=True, text=True, timeout=timeout)

    def start_scripted(self, argv, root=None, env=None):
        """A line-driven helper program (processes.Scripted) with a Scrivlo environment of its own."""
        root = root or tempfile.mkdtemp(prefix="helper-", dir=self.session.folder)
        return self.session.start_scripted(list(argv), self.scrivlo_env(root, extra=env))

    def inspect(self, wait=3):
        """`scrivlo inspect --json`: (exit status, the JSON object or None, the whole result)."""
        result = self.run_scrivlo("inspect", "--json", "--wait", str(wait), timeout=wait + 60)
        try:
            data = json.loads(result.stdout)
        except ValueError:
            data = None
        return result.returncode, data, result
