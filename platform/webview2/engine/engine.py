#!/usr/bin/env python3
"""Runs a command with the page engine of the WebView2 stand-in beside it.

    engine.py --data DIR [--certificate PEM] [--net-log FILE] -- COMMAND [ARGS...]

Starts headless Chromium with a fresh profile folder under DIR, every
background service off, every host name resolved to 127.0.0.1 and, when a
certificate is named, that certificate's key (and no other) trusted despite
errors. The browser's DevTools WebSocket address goes to COMMAND in
ZELT_WEBVIEW2_ENGINE, which only the stand-in runtime reads. When COMMAND ends
the engine is ended with it and its profile folder removed; the launcher's own
exit status is COMMAND's, or 3 when an engine process outlived it. With
--net-log the engine writes its own network log to FILE, for the test that
shows nothing leaves the machine.

No engine process outlives the launcher, however it ends: the browser gets
SIGKILL when the launcher dies (PR_SET_PDEATHSIG), runs in a process group of
its own that every exit path kills, and a small guard process kills that group
when the launcher's end of a pipe closes (also when the launcher is killed).
"""
import argparse
import base64
import ctypes
import hashlib
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import uuid

# The marker every engine process inherits, so that the launcher (and its
# test) can find each of them by its environment.
TAG_VARIABLE = "ZELT_ENGINE_TAG"
# The same tag, for the command: checks that the engine is gone look for it.
COMMAND_TAG_VARIABLE = "ZELT_WEBVIEW2_ENGINE_TAG"
ENDPOINT_VARIABLE = "ZELT_WEBVIEW2_ENGINE"

# Background services, each of which would reach out to the network or to
# other programs on its own.
FEATURES_OFF = [
    "AutofillServerCommunication",
    "BackForwardCache",
    "CertificateTransparencyComponentUpdater",
    "DialMediaRouteProvider",
    "InterestFeedContentSuggestions",
    # Every host name resolves to loopback here, so a document that has no
    # address of its own (one a WebResourceRequested handler answered) would
    # count as public and have its requests to "local" servers refused: a
    # refusal no page of the real, public sites would meet.
    "LocalNetworkAccessChecks",
    "MediaRouter",
    "NetworkTimeServiceQuerying",
    "OptimizationHints",
    "PrivacySandboxSettings4",
    "SafeBrowsingEnhancedProtection",
    "Translate",
]


# Preferences of the fresh profile (and so of every browser context made in
# it). WebRTC sends its STUN and TURN datagrams and its mDNS announcements
# straight to the addresses a page names, past the resolver rules: without
# UDP of its own it sends nothing.
PREFERENCES = {"webrtc": {"ip_handling_policy": "disable_non_proxied_udp"}}


def find_browser():
    # ZELT_ENGINE_BROWSER names another binary (the launcher's test names a
    # missing one).
    if "ZELT_ENGINE_BROWSER" in os.environ:
        named = os.environ["ZELT_ENGINE_BROWSER"]
        return named if os.access(named, os.X_OK) else None
    # The Debian wrapper /usr/bin/chromium adds the flags of /etc/chromium.d
    # (API keys, extension policy); the binary itself takes only ours.
    for candidate in ("/usr/lib/chromium/chromium",):
        if os.access(candidate, os.X_OK):
            return candidate
    return shutil.which("chromium")


def spki_hash(pem):
    """The base64 SHA-256 of the certificate's SubjectPublicKeyInfo."""
    der = subprocess.run(
        ["openssl", "x509", "-in", pem, "-noout", "-pubkey"], check=True, capture_output=True
    ).stdout
    spki = subprocess.run(
        ["openssl", "pkey", "-pubin", "-outform", "der"], input=der, check=True, capture_output=True
    ).stdout
    return base64.b64encode(hashlib.sha256(spki).digest()).decode()


def browser_args(browser, profile, spki, net_log=None):
    args = [
        browser,
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--remote-debugging-port=0",
        "--remote-debugging-address=127.0.0.1",
        "--user-data-dir=" + profile,
        "--no-first-run",
        "--no-default-browser-check",
        "--no-proxy-server",
        "--host-resolver-rules=MAP * 127.0.0.1",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-default-apps",
        "--disable-extensions",
        "--disable-component-extensions-with-background-pages",
        "--disable-domain-reliability",
        "--disable-client-side-phishing-detection",
        "--safebrowsing-disable-auto-update",
        "--metrics-recording-only",
        "--disable-breakpad",
        "--disable-crash-reporter",
        "--disable-hang-monitor",
        "--disable-popup-blocking",
        "--disable-prompt-on-repost",
        "--disable-background-timer-throttling",
        "--disable-renderer-backgrounding",
        "--disable-backgrounding-occluded-windows",
        "--password-store=basic",
        "--use-mock-keychain",
        "--mute-audio",
        "--disable-features=" + ",".join(FEATURES_OFF),
        "about:blank",
    ]
    if spki:
        # Honoured only together with --user-data-dir: the trust stays
        # inside this engine's own profile.
        args.insert(-1, "--ignore-certificate-errors-spki-list=" + spki)
    if net_log:
        args.insert(-1, "--log-net-log=" + net_log)
    return args


class DevTools:
    """A minimal client of the browser's DevTools WebSocket (text frames of
    JSON, one call at a time), for the launcher's own needs and its tests."""

    def __init__(self, endpoint, timeout=30.0):
        host_port, path = endpoint[len("ws://") :].split("/", 1)
        host, port = host_port.split(":")
        self.sock = socket.create_connection((host, int(port)), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(
            (
                "GET /%s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (path, host_port, key)
            ).encode()
        )
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.read(1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise OSError("the engine refused the WebSocket: " + head.split(b"\r\n")[0].decode(errors="replace"))
        self.next_id = 0

    def read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise OSError("the engine closed the connection")
            data += chunk
        return data

    def send(self, text):
        payload = text.encode()
        n = len(payload)
        head = bytes([0x81]) + (
            bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + struct.pack(">H", n) if n < 65536
            else bytes([0x80 | 127]) + struct.pack(">Q", n)
        )
        mask = os.urandom(4)
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def message(self):
        """The next whole text message; control frames are skipped."""
        data = b""
        while True:
            b0, b1 = self.read(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self.read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self.read(8))[0]
            payload = self.read(n)
            opcode = b0 & 0x0F
            if opcode == 8:
                raise OSError("the engine closed the connection")
            if opcode in (0, 1, 2):
                data += payload
                if b0 & 0x80:
                    return data.decode()

    def call(self, method, params=None, session=None):
        """The call's result; an OSError when the engine answers an error."""
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self.send(json.dumps(message))
        while True:
            answer = json.loads(self.message())
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise OSError("%s failed: %s" % (method, answer["error"]))
                return answer.get("result", {})

    def close(self):
        self.sock.close()


def die_with_parent(parent):
    """In the browser's process, before exec: SIGKILL when the launcher dies."""
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_PDEATHSIG = 1
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    if os.getppid() != parent:  # the launcher died before the call
        os._exit(1)


# The guard: waits for the launcher's end of the pipe to close, then kills
# the engine's process group. It runs in a session of its own, so that a
# signal to the launcher's group does not end it first.
GUARD = r"""
import os, signal, sys
pgid = int(sys.argv[1])
try:
    while os.read(0, 1):
        pass
except OSError:
    pass
try:
    os.killpg(pgid, signal.SIGKILL)
except OSError:
    pass
"""


def tagged_processes(tag):
    """Pids of the processes whose environment carries the run's tag."""
    needle = (TAG_VARIABLE + "=" + tag).encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/" + entry + "/environ", "rb") as f:
                if needle in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


def alive(pid):
    """True while the process exists and is not a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


class Engine:
    def __init__(self, data, certificate, net_log=None):
        self.browser = find_browser()
        if not self.browser:
            raise RuntimeError("chromium is not installed (scripts/setup installs it)")
        try:
            spki = spki_hash(certificate) if certificate else None
        except (OSError, subprocess.CalledProcessError):
            raise RuntimeError("cannot read the certificate " + certificate)
        os.makedirs(data, exist_ok=True)
        self.profile = tempfile.mkdtemp(prefix="engine-", dir=data)
        self.tag = uuid.uuid4().hex
        self.process = None
        self.guard = None
        self.guard_pipe = None
        self.log = open(os.path.join(self.profile, "engine.log"), "wb")
        self.net_log = net_log
        self.endpoint = None
        profile = os.path.join(self.profile, "profile")
        os.makedirs(os.path.join(profile, "Default"))
        with open(os.path.join(profile, "Default", "Preferences"), "w") as f:
            json.dump(PREFERENCES, f)
        self.args = browser_args(self.browser, profile, spki, net_log)

    def start(self, limit=30.0):
        env = dict(os.environ)
        env[TAG_VARIABLE] = self.tag
        env.pop(ENDPOINT_VARIABLE, None)
        parent = os.getpid()
        self.process = subprocess.Popen(
            self.args,
            stdin=subprocess.DEVNULL,
            stdout=self.log,
            stderr=self.log,
            env=env,
            start_new_session=True,
            preexec_fn=lambda: die_with_parent(parent),
        )
        read_end, self.guard_pipe = os.pipe()
        self.guard = subprocess.Popen(
            [sys.executable, "-c", GUARD, str(self.process.pid)],
            stdin=read_end,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            start_new_session=True,
        )
        os.close(read_end)
        port_file = os.path.join(self.profile, "profile", "DevToolsActivePort")
        end = time.monotonic() + limit
        while time.monotonic() < end:
            if self.process.poll() is not None:
                raise RuntimeError("the engine ended at start-up:\n" + self.log_tail())
            try:
                with open(port_file) as f:
                    lines = f.read().split("\n")
                if len(lines) >= 2 and lines[0].strip() and lines[1].strip():
                    self.endpoint = "ws://127.0.0.1:%s%s" % (lines[0].strip(), lines[1].strip())
                    return self.endpoint
            except OSError:
                pass
            time.sleep(0.05)
        raise RuntimeError("the engine did not open its DevTools port:\n" + self.log_tail())

    def log_tail(self):
        self.log.flush()
        with open(self.log.name, "rb") as f:
            return f.read()[-4000:].decode(errors="replace")

    def stop(self):
        """Ends every engine process; true when none is left."""
        if self.process is not None and self.net_log and self.endpoint and self.process.poll() is None:
            # The network log is whole only after a clean end of the browser
            # (a killed one loses the events it had not written yet).
            try:
                client = DevTools(self.endpoint, timeout=10)
                try:
                    client.call("Browser.close")
                except OSError:
                    pass  # the browser may close the connection first
                client.close()
                self.process.wait(20)
                # Its helpers (the network service writes the log) end after it.
                end = time.monotonic() + 10.0
                while time.monotonic() < end and [p for p in tagged_processes(self.tag) if alive(p)]:
                    time.sleep(0.05)
            except (OSError, subprocess.TimeoutExpired):
                pass
        if self.process is not None:
            # Nothing of the profile is kept, so nothing else needs a clean end.
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except OSError:
                pass
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                pass
        # Processes of the engine that left its group (none should) go too.
        end = time.monotonic() + 5.0
        left = tagged_processes(self.tag)
        while left and time.monotonic() < end:
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            time.sleep(0.05)
            left = [pid for pid in tagged_processes(self.tag) if alive(pid)]
        if self.guard_pipe is not None:
            os.close(self.guard_pipe)
            self.guard_pipe = None
        if self.guard is not None:
            self.guard.wait()
            self.guard = None
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)
        return not left


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--data", required=True, help="folder for the engine's profile folders")
    parser.add_argument("--certificate", help="PEM certificate whose key the engine trusts")
    parser.add_argument("--net-log", help="file for the engine's own network log (for tests)")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if not command:
        parser.error("no command given")

    try:
        engine = Engine(options.data, options.certificate, options.net_log)
    except RuntimeError as e:
        print("engine.py: %s" % e, file=sys.stderr)
        sys.exit(2)
    child = None

    def on_signal(signum, _frame):
        # The command goes first (it may still be talking to the engine),
        # then the engine; the launcher ends as the signal would end it.
        if child is not None and child.poll() is None:
            child.send_signal(signal.SIGTERM)
            try:
                child.wait(5)
            except subprocess.TimeoutExpired:
                child.kill()
        engine.stop()
        os._exit(128 + signum)

    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, on_signal)

    status = 1
    try:
        endpoint = engine.start()
        env = dict(os.environ)
        env[ENDPOINT_VARIABLE] = endpoint
        env[COMMAND_TAG_VARIABLE] = engine.tag
        child = subprocess.Popen(command, env=env)
        status = child.wait()
        if status < 0:
            status = 128 - status
    except RuntimeError as e:
        print("engine.py: %s" % e, file=sys.stderr)
        status = 2
    finally:
        if not engine.stop():
            print("engine.py: an engine process outlived the command", file=sys.stderr)
            status = 3
    sys.exit(status)


if __name__ == "__main__":
    main()
