#!/usr/bin/python3
"""What a browser exposes over AT-SPI for the WhatsApp-like page (pages/kits/whatsapp/, a Lexical
message box): the whole document's tree with the box empty, with a one-line draft and with two
paragraphs, each followed by what `scrivlo inspect --json` reads there. Not a test: a look at the
raw tree for whoever works on reading that page.

    /usr/bin/python3 tests/e2e/lexicalprobe.py [chromium|firefox] [OUTPUT]
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bed  # noqa: E402

STATES = ("editable", "focused", "multi-line", "focusable")


def shown(value):
    """repr with the object replacement character spelt out."""
    return repr(value).replace("\ufffc", "\\ufffc")


def line(node, depth):
    Atspi = bed.Atspi
    states = [name for name in STATES
              if bed.has_state(node, getattr(Atspi.StateType, name.upper().replace("-", "_")))]
    try:
        where = bed.extents(node)
    except Exception:
        where = None
    text = bed.text_of(node)
    return "%s%s name=%s text=%s states=%s extents=%s attrs=%s children=%d" % (
        "  " * depth, node.get_role_name(), shown(node.get_name()), shown(text) if text is not None else "-",
        ",".join(states) or "-", where, shown(dict(sorted(bed.attributes(node).items()))), node.get_child_count())


def tree(node, depth=0, out=None):
    out = [] if out is None else out
    out.append(line(node, depth))
    for child in bed.children(node):
        tree(child, depth + 1, out)
    return out


def snapshot(b, title):
    out = ["=== %s: %s ===" % (b.kind, title)]
    out += tree(b.browser.document(b.chat_url))
    status, result, run = b.inspect(wait=5)
    out.append("--- scrivlo inspect --json (exit status %d) ---" % status)
    out.append(json.dumps(result, indent=2, ensure_ascii=False) if result is not None else run.stdout + run.stderr)
    return out


def main():
    kind = sys.argv[1] if len(sys.argv) > 1 else "chromium"
    output = sys.argv[2] if len(sys.argv) > 2 else None
    b = bed.Bed("lexicalprobe-" + kind).start(browser=kind if kind == "firefox" else True)
    out = []
    try:
        b.open_kit(bed.WHATSAPP)
        b.focus_message_box()
        b.wait_for_draft("")
        out += snapshot(b, "box empty (focused)")
        b.type_text("hello there draft")
        b.wait_for_draft("hello there draft")
        out += snapshot(b, "box with 'hello there draft'")
        b.press("ctrl+a", "BackSpace")
        b.wait_for_draft("")
        b.type_text("first line")
        b.press("shift+Return")
        b.type_text("second line")
        bed.wait_until(lambda: "second line" in (b.draft() or ""), 10, "the second paragraph")
        out += snapshot(b, "box with 'first line' Shift+Enter 'second line'")
        b.session.screenshot("lexicalprobe-" + kind)
    finally:
        b.stop()
        text = "\n".join(out) + "\n"
        if output:
            with open(output, "w", encoding="utf-8") as f:
                f.write(text)
        else:
            sys.stdout.write(text)


if __name__ == "__main__":
    main()
