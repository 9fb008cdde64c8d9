"""Scrivlo in the bed's session: build/bin/scrivlo with private XDG folders, its log, and the
loopback service (scrivlo-test-server) that stands in for the model's API."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time

from .processes import program, read_first_line, wait_until


def scrivlo_env(session_env, root, api_url=None, extra=None):
    """The session's environment for a Scrivlo whose XDG folders are under root."""
    env = dict(session_env)
    env.update(XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_DATA_HOME=os.path.join(root, "data"),
               XDG_STATE_HOME=os.path.join(root, "state"), XDG_CACHE_HOME=os.path.join(root, "cache"),
               OPENROUTER_API_KEY="test",
               # The update feed on loopback where nothing listens: no lookup leaves the machine.
               SCRIVLO_UPDATE_FEED="http://127.0.0.1:9/scrivlo-feed.json",
               SCRIVLO_INSTALL_PATH=os.path.join(root, "opt", "Scrivlo.app"))
    if api_url:
        env["SCRIVLO_API_URL"] = api_url
    if "SCRIVLO_BED_DCONF_PROFILE" in session_env:  # the session's desktop settings, as a login shares them
        env["DCONF_PROFILE"] = session_env["SCRIVLO_BED_DCONF_PROFILE"]
    env.update(extra or {})
    return env


def start_test_server(session, *args):
    """A scrivlo-test-server in the session: (its Process, its URL)."""
    name = "test-server-%d" % time.monotonic_ns()
    server = session.spawn(name, [program("SCRIVLO_TEST_SERVER", "scrivlo-test-server"), *args],
                           stdout=subprocess.PIPE)
    line = read_first_line(server.popen.stdout, 20, "scrivlo-test-server")
    if not line.startswith("listening on "):
        raise AssertionError("scrivlo-test-server said %r" % line)
    return server, line[len("listening on "):].strip()


def request_conversation(request):
    """The conversation a request to the service carried (a reply's user turn, a rewrite's
    background), or None."""
    opening, closing = "<conversation>\n", "\n</conversation>"
    for message in request.get("messages", []):
        content = message.get("content") or ""
        start = content.find(opening)
        if start >= 0:
            return content[start + len(opening):content.index(closing, start)]
    return None


def _ini(value):
    return ("true" if value else "false") if isinstance(value, bool) else str(value)


class Scrivlo:
    """build/bin/scrivlo in the session with private XDG folders and, unless env names
    SCRIVLO_API_URL, a test server of its own (server_args) whose requests it records. stop()
    calls on_stop(self)."""

    def __init__(self, session, args, env, preferences, server_args, on_stop=None):
        self._on_stop = on_stop
        self.root = tempfile.mkdtemp(prefix="scrivlo-", dir=session.folder)
        self.server, server_url = (None, env.get("SCRIVLO_API_URL"))
        self.requests_file = os.path.join(self.root, "requests.jsonl")
        if not server_url:
            self.server, server_url = start_test_server(session, "--requests", self.requests_file, *server_args)
        full_env = scrivlo_env(session.env, self.root, server_url, env)
        self.config_dir = os.path.join(full_env["XDG_CONFIG_HOME"], "Scrivlo")
        self.data_dir = os.path.join(full_env["XDG_DATA_HOME"], "Scrivlo")
        self.log_path = os.path.join(full_env["XDG_STATE_HOME"], "Scrivlo", "Scrivlo.log")
        # The file exists from the start, so a test can change it while Scrivlo runs.
        os.makedirs(self.config_dir, exist_ok=True)
        with open(self._preferences_path(), "w", encoding="utf-8") as f:
            f.write("[General]\n")
            for key, value in preferences.items():
                f.write("%s=%s\n" % (key, _ini(value)))
        self.process = session.spawn("scrivlo-%d" % time.monotonic_ns(), [program("SCRIVLO_BIN", "scrivlo"), *args],
                                     env=full_env)

    def _preferences_path(self):
        return os.path.join(self.config_dir, "Scrivlo.conf")

    def set_preference(self, key, value):
        """Changes one key in the preferences file as another program would; Scrivlo sees it on its next read."""
        with open(self._preferences_path(), encoding="utf-8") as f:
            lines = [line for line in f.read().splitlines() if not line.startswith(key + "=")]
        lines.append("%s=%s" % (key, _ini(value)))
        with open(self._preferences_path(), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")

    def running(self):
        return self.process.running()

    def log_text(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def log_lines(self):
        return self.log_text().splitlines()

    def wait_log(self, pattern, timeout=20, since=0):
        """The first log line (from line index `since`) matching the regular expression."""
        regex = re.compile(pattern)

        def found():
            if not self.running():
                raise AssertionError("scrivlo exited with status %s; output:\n%s\nlog:\n%s"
                                     % (self.process.popen.returncode, self.process.log_text(), self.log_text()))
            return next((line for line in self.log_lines()[since:] if regex.search(line)), None)
        try:
            return wait_until(found, timeout, "log line /%s/" % pattern)
        except AssertionError as error:
            if "scrivlo exited" in str(error):
                raise
            raise AssertionError("%s; the log has:\n%s%s" % (error, self.log_text(), self.threads()))

    def threads(self):
        """Where each of the program's threads is, from gdb where the bed has it: a wait that timed
        out then shows whether the program was busy, blocked or idle."""
        if not shutil.which("gdb") or not self.running():
            return ""
        try:
            trace = subprocess.run(["gdb", "-p", str(self.process.popen.pid), "-batch", "-nx",
                                    "-ex", "thread apply all bt 25"], capture_output=True, timeout=60).stdout
        except subprocess.TimeoutExpired:
            return "\n(gdb did not finish)"
        return "\nits threads:\n" + trace.decode("utf-8", "replace")

    def requests(self):
        """The request bodies the test server received (a list of dicts)."""
        try:
            with open(self.requests_file, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def stop(self):
        self.process.stop()
        if self.server:
            self.server.stop()
        if self._on_stop:
            self._on_stop(self)
