"""Typing-monitor figures on a real desktop (the test bed of tests/e2e: Xvfb, D-Bus, AT-SPI,
Chromium, a tray host, the loopback service). For each focus situation, with focus resting for the
measuring window:

  - build/bin/scrivlo (the tray program): % of one core, the main thread's busy share (both from
    each thread's nanosecond CPU time), PSS;
  - build/bin/monitor_resource_bench (the same monitor, panel and backends without the tray): the
    same figures and the main thread's longest stall (a 10 ms heartbeat's longest gap beyond 10 ms).

First the floor under those figures: bench/TrayFloor.cpp, a Qt Widgets tray program with one card on
screen, nothing of Scrivlo in it (its PSS, measured the same way).

Memory is given as PSS and as USS (private clean + private dirty, from /proc/PID/smaps_rollup): PSS
adds a share of the libraries that depends on how many other programs on the machine map them, USS
is what Scrivlo alone costs; each USS is also given as the floor's plus the difference. Last, a
card that streams slowly (a drafted reply, one word every 400 ms): the tray program's USS and its
HTTP helper's (each scrivlo-http it has then, the one streaming and any started ahead), together.

Situations: a non-chat text field (the sign-in page's name field), a chat draft (typed, its rewrite
on screen), an empty chat box (a drafted reply on screen; the conversation is read every 0.4 s),
and the same on the large chat page (several thousand accessible nodes), where a slow read would
show as a stall.

    /usr/bin/python3 bench/monitor_bench.py [--seconds 60] [--build DIR] [--only SITUATION]
    (SITUATION: one of those above, or "a card streaming")
"""

import json
import os
import re
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

import bed  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(stat_path):
    """utime + stime of a /proc stat file: whole clock ticks (10 ms), dead threads included."""
    with open(stat_path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def thread_cpu_ns(pid):
    """Each thread's time on a CPU in nanoseconds (/proc/PID/task/TID/schedstat), by thread id.
    Over 30 s, 0.2 % of a core is 6 clock ticks: whole ticks cannot tell 0.17 % from 0.23 %."""
    times = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                times[int(tid)] = int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # it ended while we looked
    return times


def cpu_used_ns(before, after):
    """The time the threads used between two thread_cpu_ns snapshots: threads that started since
    count whole; a thread that ended in between is missing (the caller checks with cpu_seconds)."""
    return sum(ns - before.get(tid, 0) for tid, ns in after.items())


def pss_kib(pid):
    with open("/proc/%d/smaps_rollup" % pid) as f:
        return int(re.search(r"^Pss:\s+(\d+)", f.read(), re.M).group(1))


def uss_kib(pid):
    """The memory no other process shares, USS (PSS adds a share of the libraries, which depends on
    how many other processes on the machine map them). The helpers refuse /proc reads to all but
    root (they hold the service key): run as root to see theirs."""
    with open("/proc/%d/smaps_rollup" % pid) as f:
        text = f.read()
    return sum(int(re.search(r"^%s:\s+(\d+)" % field, text, re.M).group(1)) for field in ("Private_Clean", "Private_Dirty"))


def wait_log(path, pattern, timeout=30):
    regex = re.compile(pattern)

    def found():
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                return any(regex.search(line) for line in f)
        except FileNotFoundError:
            return False
    bed.wait_until(found, timeout, "log line /%s/ in %s" % (pattern, path))


def set_up(test_bed, situation, log_path):
    if situation == "non-chat text field":
        test_bed.open_form()
        test_bed.focus_form_field("name")
        wait_log(log_path, r"focus -> AXTextField .*textElement=true$")
    elif situation == "chat draft":
        test_bed.open_chat()
        test_bed.focus_message_box()
        test_bed.type_text("could you deliver the large cake on saturday morning")
        wait_log(log_path, r"rewrite requested|prefetch started")
        wait_log(log_path, r"panel visible")
    else:
        test_bed.open_chat("size=large" if "large" in situation else "")
        test_bed.focus_message_box()
        wait_log(log_path, r"drafting reply")
        wait_log(log_path, r"panel visible")
    time.sleep(2)  # let the start-up work settle before the window opens


def measure_scrivlo(test_bed, situation, seconds):
    app = test_bed.start_scrivlo()
    try:
        app.wait_log(r"launched, accessibility trusted = true")
        set_up(test_bed, situation, app.log_path)
        pid = app.process.popen.pid
        process = "/proc/%d/stat" % pid
        p0, threads0, t0 = cpu_seconds(process), thread_cpu_ns(pid), time.monotonic()
        time.sleep(seconds)
        p1, threads1, t1 = cpu_seconds(process), thread_cpu_ns(pid), time.monotonic()
        used = cpu_used_ns(threads0, threads1) / 1e9
        # Threads that ended inside the window: the whole-tick count includes them.
        ticks = p1 - p0
        if ticks > used + 2 / TICKS:
            used = ticks
        main = (threads1.get(pid, 0) - threads0.get(pid, 0)) / 1e9
        return {"cpu_percent": 100 * used / (t1 - t0), "main_thread_percent": 100 * main / (t1 - t0),
                "pss_kib": pss_kib(pid), "uss_kib": uss_kib(pid)}
    finally:
        app.stop()


def helpers_of(pid):
    """The HTTP helpers that process `pid` has running now."""
    found = []
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                children = [int(child) for child in f.read().split()]
        except (FileNotFoundError, ProcessLookupError):
            continue
        for child in children:
            try:
                with open("/proc/%d/comm" % child) as f:
                    if f.read().strip() == "scrivlo-http":
                        found.append(child)
            except (FileNotFoundError, ProcessLookupError):
                pass
    return found


def measure_streaming(test_bed):
    """The tray program and its HTTP helpers while a drafted reply streams onto its card."""
    app = test_bed.start_scrivlo(server_args=["--delay-ms", "400"])
    try:
        app.wait_log(r"launched, accessibility trusted = true")
        test_bed.open_chat()
        test_bed.focus_message_box()
        app.wait_log(r"drafting reply")
        app.wait_log(r"panel visible")
        time.sleep(0.5)  # a few words in: the stream runs for seconds more
        pid = app.process.popen.pid
        helpers = helpers_of(pid)
        figures = {"tray_uss_kib": uss_kib(pid), "tray_pss_kib": pss_kib(pid), "helpers": len(helpers),
                   "helper_uss_kib": 0, "helper_pss_kib": 0}
        for helper in helpers:
            try:
                figures["helper_uss_kib"] += uss_kib(helper)
                figures["helper_pss_kib"] += pss_kib(helper)
            except (FileNotFoundError, ProcessLookupError):
                figures["helpers"] -= 1  # it ended as we looked
        return figures
    finally:
        app.stop()


def measure_bench(test_bed, situation, seconds, build):
    server, url = test_bed.start_test_server()
    root = tempfile.mkdtemp(prefix="monitor-bench-", dir=test_bed.session.folder)
    helper = test_bed.start_scripted([os.path.join(build, "bin", "monitor_resource_bench")], root=root,
                                    env={"SCRIVLO_API_URL": url})
    try:
        log_path = os.path.join(root, "state", "Scrivlo", "Scrivlo.log")
        wait_log(log_path, r"accessibility trusted -> true")
        set_up(test_bed, situation, log_path)
        helper.send("start")
        helper.expect("started")
        time.sleep(seconds)
        helper.send("report")
        return json.loads(helper.lines.get(timeout=20))
    finally:
        helper.stop()
        server.stop()


def measure_floor(test_bed, seconds, build):
    """The floor: bench/TrayFloor.cpp, a Qt Widgets tray with one card, in the same session
    and beside the same loopback service as the program's own measurements."""
    server, _ = test_bed.start_test_server()
    floor = test_bed.start_scripted([os.path.join(build, "bin", "tray_floor_bench")])
    try:
        floor.expect("ready")
        time.sleep(seconds)
        pid = floor.popen.pid
        return {"pss_kib": pss_kib(pid), "uss_kib": uss_kib(pid)}
    finally:
        floor.stop()
        server.stop()


def main():
    args = sys.argv[1:]
    if "--help" in args or "-h" in args:
        print(__doc__.strip())
        return 0
    seconds = float(args[args.index("--seconds") + 1]) if "--seconds" in args else 60.0
    build = args[args.index("--build") + 1] if "--build" in args else os.path.join(REPO, "build")
    os.environ.setdefault("SCRIVLO_BIN", os.path.join(build, "bin", "scrivlo"))
    os.environ.setdefault("SCRIVLO_TEST_SERVER", os.path.join(build, "bin", "scrivlo-test-server"))
    failures = []
    test_bed = bed.Bed("monitor-bench")
    test_bed.start()
    try:
        test_bed.session.start_tray()
        situations = ("non-chat text field", "chat draft", "empty chat box", "empty chat box, large page")
        only = args[args.index("--only") + 1] if "--only" in args else None
        if only:
            situations = [situation for situation in situations if situation == only]
        floor = measure_floor(test_bed, min(seconds, 10), build)
        floor_mb = floor["uss_kib"] / 1024
        print("floor, a Qt Widgets tray with one card (bench/TrayFloor.cpp): PSS %.1f MB, USS %.1f MB"
              % (floor["pss_kib"] / 1024, floor_mb), flush=True)
        if floor["uss_kib"] <= 0:
            failures.append("floor: nothing was measured")
        for situation in situations:
            tray = measure_scrivlo(test_bed, situation, seconds)
            uss_mb = tray["uss_kib"] / 1024
            print("scrivlo, %-26s  %.3f %% of a core, main thread %.3f %% (averages over %g s), PSS %.1f MB, "
                  "USS %.1f MB (floor %+.1f MB) at the end"
                  % (situation, tray["cpu_percent"], tray["main_thread_percent"], seconds, tray["pss_kib"] / 1024,
                     uss_mb, uss_mb - floor_mb), flush=True)
            if tray["uss_kib"] <= 0:
                failures.append("scrivlo, %s: no USS was measured" % situation)
            alone = measure_bench(test_bed, situation, seconds, build)
            print("monitor, %-26s  %.2f %% of a core, main thread %.2f %% (averages over %g s), PSS %.1f MB at the end, "
                  "longest stall %d ms" % (situation, alone["cpu_percent"], alone["main_thread_percent"], seconds,
                                           alone["pss_kib"] / 1024, alone["longest_stall_ms"]), flush=True)
            # A process that used no time or memory was not measured (it was stopped, or gone).
            for who, figures in (("scrivlo", tray), ("monitor", alone)):
                if figures["cpu_percent"] <= 0 or figures["pss_kib"] <= 0:
                    failures.append("%s, %s: nothing was measured" % (who, situation))
        if only in (None, "a card streaming"):
            streaming = measure_streaming(test_bed)
            tray_mb, helper_mb = streaming["tray_uss_kib"] / 1024, streaming["helper_uss_kib"] / 1024
            print("scrivlo, a card streaming            USS %.1f MB (PSS %.1f MB), its %d HTTP helper(s) USS %.1f MB "
                  "(PSS %.1f MB); together USS %.1f MB (floor %+.1f MB)"
                  % (tray_mb, streaming["tray_pss_kib"] / 1024, streaming["helpers"], helper_mb,
                     streaming["helper_pss_kib"] / 1024, tray_mb + helper_mb, tray_mb + helper_mb - floor_mb),
                  flush=True)
            if streaming["helpers"] < 1 or streaming["helper_uss_kib"] <= 0 or streaming["tray_uss_kib"] <= 0:
                failures.append("a card streaming: no HTTP helper was measured")
    finally:
        test_bed.stop()
    for failure in failures:
        print("FAILED: " + failure, flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
