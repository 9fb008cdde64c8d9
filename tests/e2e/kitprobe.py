#!/usr/bin/python3
"""What each browser exposes over AT-SPI for a kit page's message box, empty and with text:
role, states, text, character count, caret, object and text attributes, children. Not a test: a
look at the raw tree, for whoever works on telling an empty box from a typed one.

    /usr/bin/python3 tests/e2e/kitprobe.py [chromium|firefox] [KIT...]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bed  # noqa: E402


def describe(node, depth=0, out=None):
    Atspi = bed.Atspi
    out = [] if out is None else out
    pad = "  " * depth
    role = node.get_role_name()
    state_names = sorted(Atspi.StateType(s).value_nick for s in node.get_state_set().get_states())
    out.append("%srole=%s name=%r states=%s" % (pad, role, node.get_name(), state_names))
    out.append("%sobject attributes=%r" % (pad, bed.attributes(node)))
    try:
        out.append("%sextents=%r" % (pad, bed.extents(node)))
    except Exception:
        pass
    text = node.get_text_iface()
    if text is not None:
        count = text.get_character_count()
        out.append("%sget_text(0,-1)=%r characters=%d caret=%d" % (pad, text.get_text(0, -1), count,
                                                                   text.get_caret_offset()))
        for defaults in (False, True):
            try:
                # gi gives (attributes, start, end) here
                attrs, start, end = tuple(text.get_attribute_run(0, defaults))
                out.append("%sattribute run at 0%s: [%d, %d) %r" % (pad, " (with defaults)" if defaults else "",
                                                                   start, end, dict(attrs or {})))
            except Exception as error:
                out.append("%sattribute run at 0 failed: %r" % (pad, error))
    for child in bed.children(node):
        describe(child, depth + 1, out)
    return out


def multi_line_bubble(b):
    """The innermost element holding the whole multi-line message."""
    message = next(m["text"] for m in bed.kit_data()["messages"] if "\n" in m.get("text", ""))
    first = message.split("\n")[0]
    found = None
    for node in bed.walk(b.browser.document(b.chat_url)):
        if node.get_text_iface() is not None and first in bed.flat_text(node):
            found = node
    parent = found.get_parent() if found is not None else None
    while parent is not None and message.split("\n")[1] not in bed.flat_text(found):
        found, parent = parent, parent.get_parent()
    return found


def element_with_text(b, text):
    """The deepest element with the shortest text that holds text (a day label, a button label)."""
    found, length = None, None
    for node in bed.walk(b.browser.document(b.chat_url)):
        if node.get_text_iface() is None or node.get_role() == bed.Atspi.Role.DOCUMENT_WEB:
            continue
        own = bed.flat_text(node)
        if text in own and (length is None or len(own) <= length):
            found, length = node, len(own)
    return found


def probe(b, kit):
    b.open_kit(kit)
    print("=== %s, %s: the multi-line message's element ===" % (b.kind, kit))
    print("\n".join(describe(multi_line_bubble(b))))
    for label in ("Today", "Send"):
        node = element_with_text(b, label)
        if node is not None:
            parent = node.get_parent()
            print("=== %s, %s: the element reading %r (parent: %s %r extents=%r) ===" % (
                b.kind, kit, label, parent.get_role_name(), bed.attributes(parent), bed.extents(parent)))
            own = bed.text_of(node) or ""
            if own.strip() != label and label in own:
                start = own.index(label)
                rect = node.get_text_iface().get_range_extents(start, start + len(label), bed.Atspi.CoordType.SCREEN)
                print("range extents of %r at [%d, %d) in the element's text: %r" % (
                    label, start, start + len(label), (rect.x, rect.y, rect.width, rect.height)))
            print("\n".join(describe(node)))
    b.focus_message_box()
    print("=== %s, %s: empty box (focused) ===" % (b.kind, kit))
    print("\n".join(describe(b.message_box())))
    b.type_text("see you at noon")
    bed.wait_until(lambda: "noon" in bed.flat_text(b.message_box()), 10, "the typed text")
    print("=== %s, %s: box with 'see you at noon' ===" % (b.kind, kit))
    print("\n".join(describe(b.message_box())))
    b.press("ctrl+a", "BackSpace")
    bed.wait_until(lambda: "noon" not in bed.flat_text(b.message_box()), 10, "the text to go")
    print("=== %s, %s: box after ctrl+a BackSpace ===" % (b.kind, kit))
    print("\n".join(describe(b.message_box())))
    sys.stdout.flush()


def main():
    browser = sys.argv[1] if len(sys.argv) > 1 else "chromium"
    kits = sys.argv[2:] or list(bed.KITS)
    b = bed.Bed("kitprobe-" + browser).start(browser=browser if browser == "firefox" else True)
    try:
        for kit in kits:
            probe(b, kit)
    finally:
        b.stop()


if __name__ == "__main__":
    main()
