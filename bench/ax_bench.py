"""Accessibility bridge figures on a real desktop: starts the test bed of tests/e2e (Xvfb, D-Bus,
AT-SPI, Chromium) on the large chat page, focuses its message box and runs, in the same session,
build/bin/ax_bench (Scrivlo's conversation read, the per-tick reads, a SIGSTOPped browser), whose
reads from nothing take turns with bench/pyatspi_walk.py (the same walk written with pyatspi) on
the same page state. Exits non-zero when a read differs from the read by read or a figure measured
nothing.

    /usr/bin/python3 bench/ax_bench.py [--runs N] [--build DIR] [--firefox]

With --firefox the page is shown in Firefox ESR instead; the pyatspi walk then reads Firefox's
text runs (an element's text between its children) where it reads Chromium's text leaves.
"""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

import bed  # noqa: E402


def count_nodes(root):
    return len(bed.matches(root)) if root is not None else 0


def main():
    args = sys.argv[1:]
    if "--help" in args or "-h" in args:
        print(__doc__.strip())
        return 0
    runs = args[args.index("--runs") + 1] if "--runs" in args else "20"
    build = args[args.index("--build") + 1] if "--build" in args else os.path.join(REPO, "build")
    firefox = "--firefox" in args
    test_bed = bed.Bed("ax-bench")
    test_bed.start(browser="firefox" if firefox else True)
    try:
        test_bed.open_chat("size=large")
        test_bed.focus_message_box()
        print("page: %d accessible nodes under the document" % count_nodes(test_bed.browser.document()), flush=True)
        command = [os.path.join(build, "bin", "ax_bench"), "--runs", runs, "--stop-pid", str(test_bed.browser.pid),
                   "--pyatspi", os.path.join(HERE, "pyatspi_walk.py")]
        status = subprocess.run(command, env=test_bed.session.env, timeout=900).returncode
    finally:
        test_bed.stop()
    if status != 0:
        print("ax_bench: FAILED (exit status %d)" % status, flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
