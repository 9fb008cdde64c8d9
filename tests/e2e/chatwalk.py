"""The conversation reader's walk written directly on pyatspi, one AT-SPI call per read: the
reference that the end-to-end tests compare Scrivlo's reading with, and the baseline of the
conversation benchmark. Same limits, marks and noise rules as Scrivlo's reader: the walk starts
at the end nearest the message box and leaves out everything of the box itself and of buttons; a
message (the texts and emoji pictures of one block, the nearest element around them that is no link,
with no other element between them) is one line, marked by its block's side, else its text's.
(Its lengths are code points, not graphemes: the test pages keep to text where both agree.)

    lines = chatwalk.conversation_lines(message_box)   # ["«customer» Hi", "TODAY", "«you» Hello"]
"""
import re

import pyatspi

MAX_NODES = 2500
MAX_DEPTH = 21
MAX_COLLECTED = 400
MAX_RETURNED = 60
MAX_CHARACTERS = 8000
MIN_LINE = 2
BAND_MARGIN = 40
SIDE_THRESHOLD = 60
YOU = "\u00abyou\u00bb "
CUSTOMER = "\u00abcustomer\u00bb "

_CLOCK = re.compile(r"^\d{1,2}:\d{2}( ?(AM|PM|am|pm))?$")
_DIGITS = re.compile(r"^\d+$")
_UNREAD = re.compile(r"^\d+ unread messages?$")
_FURNITURE = {"online", "typing\u2026", "typing...", "recording audio\u2026", "click here for contact info"}
_TICKS = {"Sent", "Delivered", "Read", "Pending", "Played"}
_NOTICES = ("messages and calls are end-to-end encrypted", "messages are end-to-end encrypted")
_STATIC_ROLES = {pyatspi.ROLE_STATIC, pyatspi.ROLE_LABEL}
_BUTTON_ROLES = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON}


def is_noise(text):
    lower = text.lower()
    return bool(_CLOCK.search(text) or _DIGITS.search(text) or text in _TICKS or lower in _FURNITURE
                or _UNREAD.search(lower) or lower.startswith(_NOTICES))


def _emoji(name):
    """An emoji picture's name as text; nothing for any other picture."""
    import unicodedata
    length = 0
    while length < len(name) and (unicodedata.category(name[length]) == "So" or name[length] in "\u200d\ufe0f\u20e3"
                                  or 0x1F3FB <= ord(name[length]) <= 0x1F3FF):
        length += 1
    return name[:length] if length and (length == len(name) or name[length:].startswith(". ")) else ""


def _frame(node):
    try:
        extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except Exception:
        return None
    if extents.width < 0 or extents.height < 0:
        return None
    return extents.x, extents.y, extents.width, extents.height


def _piece_text(node, role):
    try:
        if role == pyatspi.ROLE_IMAGE:
            return _emoji(node.name or "")
        name = node.name
        if name:
            return name
        return node.queryText().getText(0, -1)
    except Exception:
        return ""


def _ancestor(node, role, limit):
    for _ in range(limit):
        try:
            if node.getRole() == role:
                return node
            node = node.parent
        except Exception:
            return None
        if node is None:
            return None
    return None


def web_area(node):
    return _ancestor(node, pyatspi.ROLE_DOCUMENT_WEB, 30)


def conversation_lines(field):
    """The visible conversation around field as its marked lines (None when there is no root or no line)."""
    root = web_area(field) or _ancestor(field, pyatspi.ROLE_FRAME, 25)
    if root is None:
        return None
    frame = _frame(field)
    if frame:
        band = (frame[0] - BAND_MARGIN, frame[0] + frame[2] + BAND_MARGIN)
    else:
        band = (-1.7976931348623157e308, 1.7976931348623157e308)
    lines = []  # newest first, as the walk finds them
    visited = [0]

    def inside_field(box):
        if not frame:
            return False
        x, y = box[0] + box[2] / 2, box[1] + box[3] / 2
        return frame[0] <= x <= frame[0] + frame[2] and frame[1] <= y <= frame[1] + frame[3]

    try:
        field_parent = field.parent
    except Exception:
        field_parent = None

    message = {"block": None, "beside": False, "pieces": []}  # pieces last first

    def side(box):
        left = box[0] - band[0]
        right = band[1] - (box[0] + box[2])
        return CUSTOMER if left + SIDE_THRESHOLD < right else YOU if right + SIDE_THRESHOLD < left else ""

    def close():
        pieces = message["pieces"][::-1]
        block, beside = message["block"], message["beside"]
        message.update(block=None, beside=False, pieces=[])
        if not pieces or len(lines) >= MAX_COLLECTED:
            return
        while len(pieces) > 1 and is_noise(pieces[0][1].strip()):
            pieces = pieces[1:]
        while len(pieces) > 1 and is_noise(pieces[-1][1].strip()):
            pieces = pieces[:-1]
        text = "".join(piece for _, piece in pieces).strip()
        if len(text) < MIN_LINE or is_noise(text):
            return
        boxes = [box for box in (_frame(node) for node, _ in pieces) if box]
        if not boxes:
            return
        x0, y0 = min(b[0] for b in boxes), min(b[1] for b in boxes)
        x1, y1 = max(b[0] + b[2] for b in boxes), max(b[1] + b[3] for b in boxes)
        box = (x0, y0, x1 - x0, y1 - y0)
        if not band[0] <= box[0] + box[2] / 2 <= band[1] or (beside and inside_field(box)):
            return
        around = _frame(block) if block is not None else None
        cx, cy = box[0] + box[2] / 2, box[1] + box[3] / 2
        mark = ""
        if around and around[0] <= cx <= around[0] + around[2] and around[1] <= cy <= around[1] + around[3]:
            mark = side(around)
        lines.append((mark or side(box)) + text)

    # From the end nearest the box: children last to first, a node's pieces after those below it.
    def visit(node, depth, beside_field, block):
        if visited[0] >= MAX_NODES or len(lines) >= MAX_COLLECTED or depth > MAX_DEPTH:
            return
        visited[0] += 1
        if node == field:
            close()
            return
        beside_field = beside_field or node == field_parent
        try:
            role = node.getRole()
        except Exception:
            role = None
        inline = role in _STATIC_ROLES or role in (pyatspi.ROLE_IMAGE, pyatspi.ROLE_LINK)
        if not inline:
            close()
        if role in _BUTTON_ROLES:
            return
        try:
            count = node.childCount
        except Exception:
            count = 0
        for index in reversed(range(count)):
            try:
                child = node.getChildAtIndex(index)
            except Exception:
                continue
            if child is not None:
                visit(child, depth + 1, beside_field, block if role == pyatspi.ROLE_LINK else node)
        if not inline:
            close()
        elif role != pyatspi.ROLE_LINK:
            text = _piece_text(node, role)
            if text:
                if message["pieces"] and message["block"] != block:
                    close()
                message.update(block=block, beside=beside_field)
                message["pieces"].append((node, text))

    visit(root, 0, False, root)
    close()
    if not lines:
        return None
    lines = lines[::-1][-MAX_RETURNED:]
    while len("\n".join(lines)) > MAX_CHARACTERS and len(lines) >= 2:
        lines = lines[1:]
    if len(lines[0]) > MAX_CHARACTERS:
        lines[0] = lines[0][:MAX_CHARACTERS]
    return lines
