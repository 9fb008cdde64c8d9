"""The test pages: pageserver.py serving tests/e2e/pages over https on loopback as the web chat
client's host (CHAT_URL) and a shop's sign-in page (FORM_URL), with the chat pages built from
third-party chat UI kits under CHAT_URL/kit/NAME/; and how each page's parts read in the tree."""

import json
import os
import subprocess
import urllib.parse

from . import atspi
from .processes import E2E, read_first_line

CHAT_URL = "https://web.whatsapp.com/"  # as typed; Bed.chat_url is what the browser shows
FORM_URL = "https://shop.example.test/"
PLACEHOLDER = "Type a message"
KITS = ("chatscope", "chatelements")  # pages/kits/NAME: @chatscope/chat-ui-kit-react, react-chat-elements
# pages/kits/whatsapp: laid out like the web chat client, with a Lexical message box; its own
# conversation (whatsapp_data()), so it stays out of KITS, whose pages share kits/conversation.json
WHATSAPP = "whatsapp"
PAGES = os.path.join(E2E, "pages")


def chat_data():
    """The chat page's conversations (pages/conversations.json)."""
    with open(os.path.join(PAGES, "conversations.json"), encoding="utf-8") as f:
        return json.load(f)["chats"]


def kit_data():
    """The kits' conversation (pages/kits/conversation.json): contact, placeholder, chats,
    messages, incoming (what F9 adds, in turn)."""
    with open(os.path.join(PAGES, "kits", "conversation.json"), encoding="utf-8") as f:
        return json.load(f)


def whatsapp_data():
    """The WhatsApp-like page's conversation (pages/kits/whatsapp/conversation.json): contact, me,
    placeholder, notice, chats, messages (a reply's "quote" is the index of the message it quotes),
    incoming (what F9 adds, in turn)."""
    with open(os.path.join(PAGES, "kits", WHATSAPP, "conversation.json"), encoding="utf-8") as f:
        return json.load(f)


def page_data(kit):
    """The conversation a kit's page shows."""
    return whatsapp_data() if kit == WHATSAPP else kit_data()


class PageServer:
    """pageserver.py with a certificate for the test hosts, signed by a test CA made for the
    session (`ca`, which Firefox imports); `port` is where it listens on loopback."""

    def __init__(self, session):
        self.session = session
        self.port = None
        self.ca = None

    def start(self):
        cert, key = self._make_certificates()
        server = self.session.spawn("pages", ["/usr/bin/python3", os.path.join(E2E, "pageserver.py"),
                                              "--cert", cert, "--key", key], stdout=subprocess.PIPE)
        line = read_first_line(server.popen.stdout, 20, "the page server")
        self.port = int(line.rsplit(" ", 1)[1])

    def _make_certificates(self):
        folder = self.session.folder

        def openssl(*args):
            subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=30, cwd=folder)
        curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        openssl("req", "-x509", *curve, "-days", "2", "-subj", "/CN=Scrivlo test CA", "-keyout", "ca-key.pem",
                "-out", "ca.pem", "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        openssl("req", *curve, "-subj", "/CN=web.whatsapp.com", "-keyout", "key.pem", "-out", "cert.csr")
        with open(os.path.join(folder, "cert.ext"), "w") as f:
            f.write("subjectAltName=DNS:web.whatsapp.com,DNS:shop.example.test\n"
                    "extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
        openssl("x509", "-req", "-in", "cert.csr", "-CA", "ca.pem", "-CAkey", "ca-key.pem", "-CAcreateserial",
                "-days", "2", "-extfile", "cert.ext", "-out", "cert.pem")
        self.ca = os.path.join(folder, "ca.pem")
        return os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")


# --- the pages' parts in the tree ---------------------------------------------------------------

def compose_box(doc):
    """The chat page's message box."""
    Atspi = atspi.load()
    for entry in atspi.matches(doc, [Atspi.Role.ENTRY, Atspi.Role.SECTION, Atspi.Role.TEXT],
                               [Atspi.StateType.EDITABLE]):
        attributes = atspi.attributes(entry)
        # Qt's bridge passes no element attributes on: there the box is known by its label.
        if attributes.get("id") == "compose" or (not attributes and entry.get_name() == PLACEHOLDER):
            return entry
    return None


def kit_box(doc):
    """A kit's page has one editable field: the outermost editable element (the text inside a
    contenteditable box is editable too)."""
    editable = atspi.load().StateType.EDITABLE
    for node in atspi.matches(doc, [], [editable]):
        parent = node.get_parent()
        if parent is None or not atspi.has_state(parent, editable):
            return node
    return None


def form_field(doc, which):
    """The sign-in page's "name" (text input) or "password" field."""
    Atspi = atspi.load()
    # Qt's bridge shows a text input as TEXT.
    roles = [Atspi.Role.PASSWORD_TEXT] if which == "password" else [Atspi.Role.ENTRY, Atspi.Role.TEXT]
    for entry in atspi.matches(doc, roles):
        if which == "password" or (entry.get_name() or "") == "Name":
            return entry
    return None


def bubbles(doc):
    """The children of the chat page's message list: bubbles, date labels and banners."""
    Atspi = atspi.load()
    # Qt's bridge shows the landmark as a plain section.
    for landmark in atspi.matches(doc, [Atspi.Role.LANDMARK, Atspi.Role.SECTION]):
        if landmark.get_name() == "Message list":
            return atspi.children(landmark)
    return None


def conversation_rendered(doc, url):
    """Every entry of the chat list and every bubble of the open chat are in the tree (url: the
    chat page's address with its query: chat=N, size=large, chats=N)."""
    query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query))
    chats = chat_data()
    count = len(chats)
    if query.get("size") == "large":
        count = max(count, int(query.get("chats", 150)))
    index = min(int(query.get("chat", 0)), count - 1)
    if doc is None or len(atspi.matches(doc, [atspi.load().Role.LIST_ITEM])) != count:
        return False
    found = bubbles(doc)
    if query.get("size") == "large" or index >= len(chats):
        return found is not None
    return found is not None and len(found) == len(chats[index]["messages"])


def has_text(doc, text):
    """Some element of the page reads text (Firefox's embedded objects spelt out)."""
    return doc is not None and any(text in atspi.flat_text(node) for node in atspi.walk(doc, 5000)
                                   if node.get_text_iface() is not None)


def chat_draft(box, kind):
    """The chat page's draft as the user sees it: Chromium reads an empty box as its placeholder
    (or "\\n" after clearing) and a trailing blank as U+00A0 for a moment; a placeholder drawn by
    CSS is a child the user cannot edit (Chromium) or text marked auto-generated (Firefox)."""
    if box is None:
        return None
    text = atspi.text_of(box)
    if text is None:
        return None
    if (text == PLACEHOLDER and _box_is_empty(box, kind)) or _shows_only_drawn_text(box, kind):
        return ""
    return text.replace("\ufffc", "").replace("\u00a0", " ").rstrip("\n")


def kit_draft(box, kit=None):
    """A kit's box as the user sees it. Its CSS placeholder is generated content, which the
    browsers put into the box's text (Chromium as an embedded object, U+FFFC, Firefox as the
    words themselves); a box that reads only that is empty."""
    if box is None:
        return None
    text = atspi.flat_text(box).replace("\u00a0", " ").replace("\ufffc", "")
    if text.strip() in ("", page_data(kit)["placeholder"]):
        return ""
    return text.rstrip("\n")


def _box_is_empty(box, kind):
    # In Chromium typed text is a text leaf inside the box; the placeholder is only its name.
    static = atspi.load().Role.STATIC
    return kind == "chromium" and not any(child.get_role() == static for child in atspi.children(box))


def _shows_only_drawn_text(box, kind):
    if kind == "chromium":
        kids = atspi.children(box)
        editable = atspi.load().StateType.EDITABLE
        return bool(kids) and not any(atspi.has_state(child, editable) for child in kids)
    text = box.get_text_iface()
    count = text.get_character_count() if text else 0
    if count == 0:
        return False
    run = text.get_attribute_run(0, False)
    return run[0].get("auto-generated") == "true" and run.start_offset == 0 and run.end_offset >= count
