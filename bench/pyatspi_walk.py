"""The conversation read of ChatContext written with pyatspi, for comparison with the C++ bridge:
the same root, band, limits and marks, one AT-SPI call per attribute as a script would make them.
Run with /usr/bin/python3 in the desktop session; prints the median time and the line count.

    /usr/bin/python3 bench/pyatspi_walk.py [--runs N]
"""

import re
import statistics
import sys
import time

import pyatspi

MAX_NODES, MAX_DEPTH, MAX_LINES = 2500, 21, 400
CLOCK = re.compile(r"^\d{1,2}:\d{2}( ?(AM|PM|am|pm))?$")
DIGITS = re.compile(r"^\d+$")
UNREAD = re.compile(r"^\d+ unread messages?$")
FURNITURE = {"online", "typing\u2026", "typing...", "recording audio\u2026", "click here for contact info"}


def is_noise(text):
    lower = text.lower()
    return bool(CLOCK.search(text) or DIGITS.search(text) or lower in FURNITURE or UNREAD.search(lower))


def extents(node):
    try:
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except Exception:
        return None
    if e.width < 0 or e.height < 0:
        return None
    return e.x, e.y, e.width, e.height


def focused():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        for frame in app:
            if frame is None or not frame.getState().contains(pyatspi.STATE_ACTIVE):
                continue
            collection = frame.queryCollection()
            states = pyatspi.StateSet()
            states.add(pyatspi.STATE_FOCUSED)
            match = collection.createMatchRule(states.raw(), collection.MATCH_ALL, "", collection.MATCH_ALL, [],
                                               collection.MATCH_ALL, "", collection.MATCH_ALL, False)
            found = collection.getMatches(match, collection.SORT_ORDER_CANONICAL, 0, True)
            if found:
                return found[-1]
    return None


def extract(field):
    root = field
    for _ in range(30):
        if root is None:
            return None
        if root.getRole() == pyatspi.ROLE_DOCUMENT_WEB:
            break
        root = root.parent
    else:
        return None
    frame = extents(field)
    band = (frame[0] - 40, frame[0] + frame[2] + 40) if frame else (-sys.float_info.max, sys.float_info.max)
    lines, visited = [], [0]

    def walk(node, depth):
        if visited[0] > MAX_NODES - 1 or depth > MAX_DEPTH or len(lines) >= MAX_LINES or node is None:
            return
        visited[0] += 1
        try:
            role = node.getRole()
        except Exception:
            role = None
        if role in (pyatspi.ROLE_STATIC, pyatspi.ROLE_LABEL):
            text = (node.name or "").strip()
            if len(text) >= 2 and not is_noise(text):
                box = extents(node)
                if box:
                    mid = box[0] + box[2] / 2
                    if band[0] <= mid <= band[1]:
                        left, right = box[0] - band[0], band[1] - (box[0] + box[2])
                        mark = "\u00abcustomer\u00bb " if left + 60 < right else "\u00abyou\u00bb " if right + 60 < left else ""
                        lines.append(mark + text)
        try:
            count = node.childCount
        except Exception:
            return
        for i in range(count):
            try:
                child = node.getChildAtIndex(i)
            except Exception:
                continue
            walk(child, depth + 1)

    walk(root, 0)
    if not lines:
        return None
    lines = lines[-60:]
    text = "\n".join(lines)
    while len(text) > 8000 and len(lines) >= 2:
        lines.pop(0)
        text = "\n".join(lines)
    return text, len(lines)


def main():
    runs = int(sys.argv[sys.argv.index("--runs") + 1]) if "--runs" in sys.argv else 5
    field = focused()
    if field is None:
        print("pyatspi: nothing is focused")
        return 2
    times, result = [], None
    for _ in range(runs):
        start = time.perf_counter()
        result = extract(field)
        times.append((time.perf_counter() - start) * 1000)
    lines = result[1] if result else 0
    chars = len(result[0]) if result else 0
    print("pyatspi extract: median %.2f ms, min %.2f ms over %d runs; %d lines, %d characters"
          % (statistics.median(times), min(times), runs, lines, chars))
    return 0


if __name__ == "__main__":
    sys.exit(main())
