"""The conversation read of ChatContext written with pyatspi, for comparison with the C++ bridge:
the reference walk of the end-to-end tests (tests/e2e/chatwalk.py), one AT-SPI call per attribute
as a script would make them. Run with /usr/bin/python3 in the desktop session; prints the median
time and the line count.

    /usr/bin/python3 bench/pyatspi_walk.py [--runs N]
    /usr/bin/python3 bench/pyatspi_walk.py --serve

With --serve it walks once for each line "walk" on its standard input and answers with one JSON
line {"ms": time of the walk, "lines": N, "text": the lines joined}, so that another benchmark can
interleave its own reads with these walks on the same page state.
"""

import json
import os
import statistics
import sys
import time

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "e2e"))

import chatwalk  # noqa: E402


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
    lines = chatwalk.conversation_lines(field)
    return ("\n".join(lines), len(lines)) if lines else None


def serve(field):
    for command in sys.stdin:
        if command.strip() != "walk":
            continue
        start = time.perf_counter()
        result = extract(field)
        ms = (time.perf_counter() - start) * 1000
        print(json.dumps({"ms": ms, "lines": result[1] if result else 0, "text": result[0] if result else None}),
              flush=True)
    return 0


def main():
    runs = int(sys.argv[sys.argv.index("--runs") + 1]) if "--runs" in sys.argv else 5
    field = focused()
    if field is None:
        print("pyatspi: nothing is focused")
        return 2
    if "--serve" in sys.argv:
        return serve(field)
    times, result = [], None
    for _ in range(runs):
        start = time.perf_counter()
        result = extract(field)
        times.append((time.perf_counter() - start) * 1000)
    if result is None:
        print("pyatspi: the walk found no conversation, nothing was measured")
        return 1
    lines = result[1] if result else 0
    chars = len(result[0]) if result else 0
    print("pyatspi extract: median %.2f ms, min %.2f ms over %d runs; %d lines, %d characters"
          % (statistics.median(times), min(times), runs, lines, chars))
    return 0


if __name__ == "__main__":
    sys.exit(main())
