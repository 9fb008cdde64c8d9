"""The real-desktop test bed: Xvfb, openbox, a private D-Bus session, the AT-SPI bus with
accessibility on, the test pages over https and Debian's Chromium showing the chat page at
https://web.whatsapp.com/ (or Firefox ESR, or a desktop client's web view), all in a private session
torn down by process id.

Run with /usr/bin/python3 (it has `gi` and pyatspi). One bed per process: AT-SPI binds this process
to the bed's buses the first time it is used. `BedTestCase` starts the module's bed before its first
test (its `browser` attribute: True, "firefox", "webview", "qtwebview" or False) and takes a screenshot of every
failed test; `bed.main()` runs the module and stops the bed whatever happens. Each module is one
ctest test: add `scrivlo_e2e_test(test_name)` to tests/e2e/CMakeLists.txt.

    import bed

    class MyTest(bed.BedTestCase):          # one bed for the module, stopped at its end
        def test_something(self):
            b = self.bed
            b.open_chat()                   # chat page afresh, waits until it is all in the tree
            b.focus_message_box()           # click the box, wait until AT-SPI says it is focused
            b.type_text("hello there")      # xdotool, ASCII only
            b.wait_for_draft("hello there") # the box's text read back over AT-SPI
            b.press("Escape")               # xdotool key names: Tab, shift+Tab, ctrl+l, Return
            b.session.screenshot("typed")   # $SCRIVLO_ARTIFACTS/<module>/typed.png

            app = b.start_scrivlo()         # build/bin/scrivlo + a scrivlo-test-server
            app.wait_log("panel visible")   # a line of $XDG_STATE_HOME/Scrivlo/Scrivlo.log
            app.stop()

The package, by concern:
  testbed.py   Bed: its parts and what a user does on the pages
      start(browser=True) / stop()   the whole bed; stop() is idempotent and also runs at exit
      open_chat(query="")            the chat page afresh ("chat=1", "size=large"); returns the message box
      open_form()                    the sign-in page (https://shop.example.test/)
      open_kit(name)                 the chat page built from a chat UI kit (KITS, or WHATSAPP: laid out
                                     like the web client, with a Lexical box); until open_chat(),
                                     message_box(), focus_message_box() and draft() work on its box
      message_box() / form_field("name" | "password")   the page's fields (Atspi accessibles) or None
      focus_message_box() / focus_form_field(name) / click_chat(name) / clear_message_box()
                                     (the chat page's own keys in its box: ctrl+Down the next chat,
                                     F8 edits the newest received message, F9 adds a received one)
      draft() / wait_for_draft(text) the box's text as the user sees it ("" when empty)
      chat_texts() / page_has_text(text)   the open conversation's bubbles; any text on the page
      click(accessible) / type_text(text) / press(*keys)   through the session's keys
      kind, chat_url, form_url       "chromium"/"firefox"/"webview"/"qtwebview"/None; the pages as the browser shows them
      start_scrivlo(args=(), env=None, preferences=None, server_args=())   a scrivlo.Scrivlo
      scrivlos()                     those started and not yet stopped
      run_scrivlo(*args, timeout=60, env=None)   `scrivlo ARGS` to its end; a CompletedProcess
      inspect(wait=3)                `scrivlo inspect --json`: (exit status, JSON or None, result)
      start_test_server(*args)       a scrivlo-test-server: (Process, url)
      start_scripted(argv, root=None, env=None)   a line-driven helper with a Scrivlo environment
      scrivlo_env(root, extra=None)  that environment
  session.py   bed.session: Session (Xvfb, openbox, D-Bus, the AT-SPI bus)
      env, folder, logs, processes   its environment, folder, programs' output, programs by name
      spawn(name, argv)              another program in the session, stopped with it
      start_tray() / start_compositor()   trayer as the XEmbed tray host / xcompmgr
      x_windows(*query)              `xdotool search QUERY`
      screenshot(name)               PNG of the whole screen under the artefacts folder; its path
  browsers.py  bed.browser: Browser (Chromium, Firefox ESR, webview.py, qtwebview.py)
      pid, starts, document(prefix=None), focused(), app(); a browser that died is started again
      by open_chat() and focus_message_box()
  pages.py     the page server, CHAT_URL, FORM_URL, KITS, WHATSAPP, chat_data(), kit_data(),
               whatsapp_data(), and how the pages' parts read in the tree
  keys.py      bed.keys: Xdotool (type_text, press, click, activate, xdotool(*args))
  clipboard.py bed.clipboard: set(text=None, image_png=None), text(), read(target), targets();
               sample_png(size, colour)
  scrivlo.py   Scrivlo (a running build/bin/scrivlo): log_path, config_dir, data_dir, requests_file,
               set_preference(key, value), log_text(), log_lines(), wait_log(pattern, timeout=20,
               since=0), threads() (gdb), requests(), running(), stop(); request_conversation(request)
  atspi.py     Atspi (loaded on first use), has_state, text_of, flat_text, attributes, extents,
               valid_extents, children, walk, matches, in_web_content, card_texts (Scrivlo's cards)
  processes.py Process, Scripted (.expect(line), .send(line), .stop()), wait_until, program
  testcase.py  BedTestCase, main, SKIPPED
  gnome.py     GnomeBed, GnomeBedTestCase: the same on a headless GNOME Wayland session

Environment: SCRIVLO_BIN, SCRIVLO_TEST_SERVER (program paths, default build/bin/),
SCRIVLO_E2E_INSERT (default build/bin/), SCRIVLO_ARTIFACTS (default build/artifacts),
SCRIVLO_KEEP_BED=1 keeps the session folder. Scrivlo runs get OPENROUTER_API_KEY=test, their own
XDG folders and an update feed on loopback where nothing listens.
"""

from . import atspi
from .atspi import (attributes, card_texts, children, extents, flat_text, has_state, in_web_content, matches,
                    text_of, valid_extents, walk)
from .clipboard import sample_png
from .pages import KITS, WHATSAPP, chat_data, kit_data, whatsapp_data
from .processes import program, wait_until
from .scrivlo import request_conversation
from .testbed import Bed
from .testcase import SKIPPED, BedTestCase, main

__all__ = ["Atspi", "attributes", "card_texts", "children", "extents", "flat_text", "has_state", "in_web_content",
           "matches", "text_of", "valid_extents", "walk", "sample_png", "KITS", "WHATSAPP", "chat_data", "kit_data",
           "whatsapp_data", "program", "wait_until", "request_conversation", "Bed", "SKIPPED", "BedTestCase", "main"]


def __getattr__(name):
    if name == "Atspi":  # loaded on first use, once the bed's session is in the environment
        return atspi.load()
    raise AttributeError("module %r has no attribute %r" % (__name__, name))
