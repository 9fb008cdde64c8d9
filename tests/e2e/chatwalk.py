"""The conversation reader's walk written directly on pyatspi, one AT-SPI call per read: the
reference that the end-to-end tests compare Scrivlo's reading with, and the baseline of the
conversation benchmark. Same limits, marks and noise rules as Scrivlo's reader: the walk starts
at the end nearest the message box and leaves out everything of the box itself. (Its lengths are
code points, not graphemes: the test pages keep to text where both agree.)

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
_STATIC_ROLES = {pyatspi.ROLE_STATIC, pyatspi.ROLE_LABEL}


def is_noise(text):
    lower = text.lower()
    return bool(_CLOCK.search(text) or _DIGITS.search(text) or lower in _FURNITURE or _UNREAD.search(lower))


def _frame(node):
    try:
        extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except Exception:
        return None
    if extents.width < 0 or extents.height < 0:
        return None
    return extents.x, extents.y, extents.width, extents.height


def _static_value(node):
    try:
        if node.getRole() not in _STATIC_ROLES:
            return None
        name = node.name
        if name:
            return name
        return node.queryText().getText(0, -1)
    except Exception:
        return None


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

    def collect(node, beside_field):
        value = _static_value(node)
        if value is None or len(lines) >= MAX_COLLECTED:
            return
        text = value.strip()
        box = _frame(node) if len(text) >= MIN_LINE and not is_noise(text) else None
        if box and band[0] <= box[0] + box[2] / 2 <= band[1] and not (beside_field and inside_field(box)):
            left = box[0] - band[0]
            right = band[1] - (box[0] + box[2])
            mark = CUSTOMER if left + SIDE_THRESHOLD < right else YOU if right + SIDE_THRESHOLD < left else ""
            lines.append(mark + text)

    # From the end nearest the box: children last to first, a node's line after those below it.
    def visit(node, depth, beside_field):
        if visited[0] >= MAX_NODES or len(lines) >= MAX_COLLECTED or depth > MAX_DEPTH:
            return
        visited[0] += 1
        if node == field:
            return
        beside_field = beside_field or node == field_parent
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
                visit(child, depth + 1, beside_field)
        collect(node, beside_field)

    visit(root, 0, False)
    if not lines:
        return None
    lines = lines[::-1][-MAX_RETURNED:]
    while len("\n".join(lines)) > MAX_CHARACTERS and len(lines) >= 2:
        lines = lines[1:]
    if len(lines[0]) > MAX_CHARACTERS:
        lines[0] = lines[0][:MAX_CHARACTERS]
    return lines
