"""The conversation reader's walk written directly on pyatspi, one AT-SPI call per read: the
reference that the end-to-end tests compare Scrivlo's reading with, and the baseline of the
conversation benchmark. Same limits, marks and noise rules as Scrivlo's reader.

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
    lines = []
    visited = [0]

    def visit(node, depth):
        if visited[0] > MAX_NODES - 1 or depth > MAX_DEPTH or len(lines) >= MAX_COLLECTED:
            return
        visited[0] += 1
        value = _static_value(node)
        if value is not None:
            text = value.strip()
            box = _frame(node) if len(text) >= MIN_LINE and not is_noise(text) else None
            if box and band[0] <= box[0] + box[2] / 2 <= band[1]:
                left = box[0] - band[0]
                right = band[1] - (box[0] + box[2])
                mark = CUSTOMER if left + SIDE_THRESHOLD < right else YOU if right + SIDE_THRESHOLD < left else ""
                lines.append(mark + text)
        try:
            count = node.childCount
        except Exception:
            return
        for index in range(count):
            try:
                child = node.getChildAtIndex(index)
            except Exception:
                continue
            if child is not None:
                visit(child, depth + 1)

    visit(root, 0)
    if not lines:
        return None
    lines = lines[-MAX_RETURNED:]
    while len("\n".join(lines)) > MAX_CHARACTERS and len(lines) >= 2:
        lines = lines[1:]
    return lines
