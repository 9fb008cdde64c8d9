"""The accessibility tree as the tests read it, through libatspi's GObject bindings. libatspi binds
this process to the session's buses the first time it is used, so it is loaded on first use (the
module's `Atspi`), after the bed has put its session into the environment."""

from .processes import wait_until

_atspi = None


def load():
    """gi.repository.Atspi, loaded now if it is not yet."""
    global _atspi
    if _atspi is None:
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        _atspi = Atspi
    return _atspi


def __getattr__(name):
    if name == "Atspi":
        return load()
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


def has_state(accessible, state):
    return accessible.get_state_set().contains(state)


def text_of(accessible):
    text = accessible.get_text_iface()
    if text is None:
        return None
    return text.get_text(0, -1)


def flat_text(accessible):
    """The element's text with each embedded child (U+FFFC, Firefox's way) replaced by its text."""
    text = text_of(accessible) or ""
    if "\ufffc" not in text:
        return text
    embedded = iter(children(accessible))
    return "".join(flat_text(next(embedded)) if char == "\ufffc" else char for char in text)


def attributes(accessible):
    try:
        return accessible.get_attributes() or {}
    except Exception:
        return {}


def extents(accessible):
    """(x, y, width, height) in screen coordinates."""
    rect = accessible.get_component_iface().get_extents(load().CoordType.SCREEN)
    return rect.x, rect.y, rect.width, rect.height


def valid_extents(accessible):
    """extents() once they are readable: Firefox answers -1 for a moment after a change."""
    return wait_until(lambda: (lambda e: e if e[2] > 0 and e[3] > 0 else None)(extents(accessible)),
                      10, "the element's extents")


def children(accessible):
    count = accessible.get_child_count()
    result = []
    for i in range(max(count, 0)):
        child = accessible.get_child_at_index(i)
        if child is not None:
            result.append(child)
    return result


def walk(root, max_nodes=20000):
    """Depth-first, each element before its children."""
    stack = [root]
    seen = 0
    while stack and seen < max_nodes:
        node = stack.pop()
        seen += 1
        yield node
        try:
            stack.extend(reversed(children(node)))
        except Exception:
            continue


def matches(root, roles=(), state_list=(), limit=0):
    """Elements under root by role and states through one Collection query (fast on Chromium);
    by a walk where root offers no Collection (Qt's bridge)."""
    Atspi = load()
    collection = root.get_collection_iface()
    if collection is None:
        found = [node for node in walk(root) if node is not root and (not roles or node.get_role() in roles)
                 and all(has_state(node, state) for state in state_list)]
        return found[:limit] if limit else found
    state_set = Atspi.StateSet.new(list(state_list))
    rule = Atspi.MatchRule.new(state_set, Atspi.CollectionMatchType.ALL, {}, Atspi.CollectionMatchType.ALL,
                               list(roles), Atspi.CollectionMatchType.ANY if roles else Atspi.CollectionMatchType.ALL,
                               [], Atspi.CollectionMatchType.ALL, False)
    return list(collection.get_matches(rule, Atspi.CollectionSortOrder.CANONICAL, limit, True))


def in_web_content(node):
    """Whether node sits inside a web document (not in the browser's own UI)."""
    for _ in range(40):
        node = node.get_parent()
        if node is None:
            return False
        if node.get_role() == load().Role.DOCUMENT_WEB:
            return True
    return False


def application(pid):
    """The AT-SPI application of process pid, or None."""
    for app in children(load().get_desktop(0)):
        try:
            if app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def card_texts():
    """The texts on Scrivlo's cards, as its panel shows them in its accessibility tree."""
    Atspi = load()
    texts = []
    for app in children(Atspi.get_desktop(0)):
        if app is None or app.get_name() != "Scrivlo":
            continue
        for node in walk(app, max_nodes=2000):
            try:
                if node.get_role() == Atspi.Role.TEXT and has_state(node, Atspi.StateType.SHOWING):
                    texts.append(text_of(node) or "")
            except Exception:  # a node that went away during the walk
                pass
    return texts
