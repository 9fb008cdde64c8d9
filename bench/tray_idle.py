#!/usr/bin/python3
"""Scrivlo idle in the tray: memory (PSS) and CPU over 20 seconds, on the test bed's desktop with
trayer and accessibility on (the monitor polls every 0.1 s, no chat window has focus).

    /usr/bin/python3 bench/tray_idle.py        # SCRIVLO_BIN picks the program (build/bin/scrivlo)
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import bed  # noqa: E402


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    test_bed = bed.Bed("tray_idle")
    test_bed.start(browser=False)
    try:
        test_bed.session.start_tray()
        app = test_bed.start_scrivlo()
        app.wait_log("launched, accessibility trusted")
        time.sleep(3)  # past start-up work
        pid = app.process.pid
        cpu0, t0 = cpu_seconds(pid), time.monotonic()
        time.sleep(20)
        cpu1, t1 = cpu_seconds(pid), time.monotonic()
        with open("/proc/%d/smaps_rollup" % pid) as f:
            pss_kb = next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        print("tray idle: PSS %.1f MB, CPU %.2f %% of one core over %.0f s"
              % (pss_kb / 1024, 100 * (cpu1 - cpu0) / (t1 - t0), t1 - t0))
    finally:
        test_bed.stop()


if __name__ == "__main__":
    main()
