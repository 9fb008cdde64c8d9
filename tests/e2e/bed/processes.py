"""The bed's children and its waits: every child runs in a process group of its own, is stopped by
its id (and its group's) and dies with the test process, even one killed by SIGKILL."""

import ctypes
import os
import queue
import selectors
import signal
import subprocess
import threading
import time

E2E = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))  # tests/e2e
REPO = os.path.dirname(os.path.dirname(E2E))

_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    """In the child before exec: SIGTERM when the test process dies, even by SIGKILL (a ctest
    time-out), so no display or browser outlives its test."""
    _libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def program(variable, name):
    """A program of the build: $variable, or build/bin/name."""
    return os.environ.get(variable) or os.path.join(REPO, "build", "bin", name)


def wait_until(condition, timeout=20.0, message="condition", interval=0.05):
    """Polls condition() until it returns a truthy value, which is returned; AssertionError naming
    message on time-out."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except Exception as error:  # a dead accessible or a half-built tree: try again
            last_error = error
        if time.monotonic() > deadline:
            detail = " (last error: %r)" % last_error if last_error else ""
            raise AssertionError("timed out after %.0f s waiting for %s%s" % (timeout, message, detail))
        time.sleep(interval)


def read_first_line(stream, timeout, what):
    """The first line a child prints, within timeout."""
    selector = selectors.DefaultSelector()
    selector.register(stream, selectors.EVENT_READ)
    deadline = time.monotonic() + timeout
    data = b""
    while b"\n" not in data:
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not selector.select(remaining):
            raise AssertionError("%s printed no line within %.0f s" % (what, timeout))
        chunk = os.read(stream.fileno(), 4096)
        if not chunk:
            raise AssertionError("%s exited before printing its first line" % what)
        data += chunk
    return data.split(b"\n", 1)[0].decode()


class Process:
    """A child in its own process group, its output in log_dir/NAME.log, stopped by its id (and its
    group's id)."""

    def __init__(self, name, argv, env, log_dir, stdout=None, pass_fds=()):
        self.name = name
        self.log_path = os.path.join(log_dir, name + ".log")
        self._log = open(self.log_path, "ab")
        self.popen = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                      stdout=stdout if stdout is not None else self._log,
                                      stderr=self._log, start_new_session=True, pass_fds=pass_fds,
                                      preexec_fn=_die_with_parent)
        self.pid = self.popen.pid

    def running(self):
        return self.popen.poll() is None

    def stop(self):
        if self.popen.poll() is None:
            for sig, wait in ((signal.SIGTERM, 5.0), (signal.SIGKILL, 5.0)):
                try:
                    os.killpg(self.pid, sig)
                except ProcessLookupError:
                    break
                try:
                    self.popen.wait(wait)
                    break
                except subprocess.TimeoutExpired:
                    continue
        # Children left in the group (renderers, activated services) go too.
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        self._log.close()
        if self.popen.stdout is not None:
            self.popen.stdout.close()

    def log_text(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")


class Scripted:
    """A helper program driven by lines: commands on its standard input, reports read from its
    standard output (a reader thread, so a silent program never blocks the test). Closing its
    input ends it; stop() ends it by its id otherwise, then calls on_stop(self)."""

    def __init__(self, argv, env, log_dir, on_stop=None):
        self.name = "%s-%d" % (os.path.basename(argv[0]), time.monotonic_ns())
        self._stderr = open(os.path.join(log_dir, self.name + ".log"), "ab")
        self._on_stop = on_stop
        self.popen = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=self._stderr, start_new_session=True, preexec_fn=_die_with_parent)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.popen.stdout:
            self.lines.put(raw.decode("utf-8", "replace").rstrip("\n"))
        self.lines.put(None)

    def expect(self, wanted, timeout=20):
        """The next line, which must equal `wanted`."""
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("%s said nothing within %d s (waiting for %r)" % (self.name, timeout, wanted))
        if line != wanted:
            raise AssertionError("%s said %r, expected %r" % (self.name, "<end of output>" if line is None else line,
                                                             wanted))

    def send(self, line):
        self.popen.stdin.write((line + "\n").encode())
        self.popen.stdin.flush()

    def stop(self):
        if self.popen.poll() is None:
            try:
                self.popen.stdin.close()
                self.popen.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                pass
        if self.popen.poll() is None:
            os.killpg(self.popen.pid, signal.SIGKILL)
            self.popen.wait()
        self._stderr.close()
        if self._on_stop:
            self._on_stop(self)
