#!/usr/bin/env python3
"""The engine launcher: the command gets a live engine, and no engine process
outlives the launcher however it ends (the command ends, the launcher is
stopped or killed), and a missing browser fails the run instead of skipping."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
LAUNCHER = os.path.join(HERE, "..", "..", "platform", "webview2", "engine", "engine.py")
sys.path.insert(0, os.path.dirname(LAUNCHER))
import engine  # noqa: E402  (for tagged_processes and alive)

# The command of a run: records what it was given, checks the engine is up,
# then ends with status 7 (or sleeps, for the kill cases).
COMMAND = r"""
import json, os, sys, time, urllib.request
out = sys.argv[1]
endpoint = os.environ.get("ZELT_WEBVIEW2_ENGINE", "")
tag = os.environ.get("ZELT_WEBVIEW2_ENGINE_TAG", "")
port = endpoint.split(":")[2].split("/")[0] if endpoint.count(":") == 2 else "0"
version = json.load(urllib.request.urlopen("http://127.0.0.1:%s/json/version" % port, timeout=10))
with open(out + ".tmp", "w") as f:
    json.dump({"endpoint": endpoint, "tag": tag, "pid": os.getpid(),
               "browser": version.get("Browser", ""), "socket": version.get("webSocketDebuggerUrl", "")}, f)
os.rename(out + ".tmp", out)
if len(sys.argv) > 2:
    time.sleep(float(sys.argv[2]))
sys.exit(7)
"""


def live(tag):
    return [pid for pid in engine.tagged_processes(tag) if engine.alive(pid)]


def gone_within(tag, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if not live(tag):
            return True
        time.sleep(0.05)
    return not live(tag)


def scratch_folder(prefix):
    """A new folder for one test's engine data, in the build's engine folder
    (ZELT_ENGINE_DATA) when one is given."""
    parent = os.environ.get("ZELT_ENGINE_DATA")
    if parent:
        os.makedirs(parent, exist_ok=True)
    return tempfile.mkdtemp(prefix=prefix, dir=parent)


class Launcher(unittest.TestCase):
    def setUp(self):
        self.data = scratch_folder("launcher-")
        self.out = os.path.join(self.data, "seen.json")

    def tearDown(self):
        shutil.rmtree(self.data, ignore_errors=True)

    def start(self, *extra, env=None):
        return subprocess.Popen(
            [sys.executable, LAUNCHER, "--data", self.data, "--", sys.executable, "-c", COMMAND, self.out, *extra],
            env=env,
            stderr=subprocess.PIPE if not extra else subprocess.DEVNULL,
        )

    def seen(self, limit=30):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            if os.path.exists(self.out):
                with open(self.out) as f:
                    return json.load(f)
            time.sleep(0.05)
        self.fail("the command never reported")

    def test_command_gets_the_engine_and_the_engine_ends_with_it(self):
        run = self.start()
        _, err = run.communicate(timeout=60)
        self.assertEqual(run.returncode, 7, "the command's status is the launcher's: " + err.decode())
        seen = self.seen()
        self.assertRegex(seen["endpoint"], r"^ws://127\.0\.0\.1:\d+/devtools/browser/[0-9a-f-]+$")
        self.assertEqual(seen["endpoint"], seen["socket"], "the endpoint is the browser's own")
        self.assertTrue(seen["browser"], "a browser answered on the endpoint's port")
        self.assertFalse(live(seen["tag"]), "no engine process outlives the command")
        self.assertEqual(os.listdir(self.data), ["seen.json"], "the profile folder went with the engine")

    def test_engine_ends_when_the_launcher_is_killed(self):
        run = self.start("60")
        seen = self.seen()
        self.assertTrue(live(seen["tag"]), "the engine runs while the command does")
        run.send_signal(signal.SIGKILL)
        run.wait()
        try:
            self.assertTrue(gone_within(seen["tag"], 60), "the engine died with its launcher")
        finally:
            os.kill(seen["pid"], signal.SIGKILL)

    def test_stopping_the_launcher_ends_the_command_and_the_engine(self):
        run = self.start("60")
        seen = self.seen()
        run.send_signal(signal.SIGTERM)
        run.wait(timeout=30)
        self.assertEqual(run.returncode, 128 + signal.SIGTERM)
        self.assertFalse(engine.alive(seen["pid"]), "the command was ended")
        self.assertFalse(live(seen["tag"]), "the engine was ended")

    def test_a_missing_browser_fails_the_run(self):
        env = dict(os.environ, ZELT_ENGINE_BROWSER=os.path.join(self.data, "no-such-browser"))
        run = self.start(env=env)
        _, err = run.communicate(timeout=60)
        self.assertEqual(run.returncode, 2, "no browser is a failure, never a skip")
        self.assertIn(b"chromium is not installed", err)
        self.assertFalse(os.path.exists(self.out), "the command never ran")


if __name__ == "__main__":
    unittest.main()
