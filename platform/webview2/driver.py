#!/usr/bin/env python3
"""Linux-side driver for the WebView2 stand-in (protocol: PROTOCOL.md).

As a module:
    d = Driver()                      # listens on 127.0.0.1, a free port
    env = {"ZELT_WEBVIEW2_DRIVER": d.address}   # give this to the program
    d.accept()                        # waits for {"event":"ready"}
    d.wait_event("viewCreated")
    d.call({"op": "webMessage", "view": 1, "source": origin, "text": request})

As a program: prints the address to use on stderr, waits for the runtime,
then prints every runtime line on stdout and sends each JSON object read
from stdin as a request (a "seq" is added when missing).
"""
import json
import socket
import sys
import threading
import time


class Driver:
    def __init__(self, port=0):
        self._listen = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listen.bind(("127.0.0.1", port))
        self._listen.listen(1)
        self.port = self._listen.getsockname()[1]
        self.address = "127.0.0.1:%d" % self.port
        self._peer = None
        self._file = None
        self._seq = 0
        self._events = []
        self._replies = {}
        self._cond = threading.Condition()
        self.pid = None

    def accept(self, timeout=30.0):
        self._listen.settimeout(timeout)
        self._peer, _ = self._listen.accept()
        self._file = self._peer.makefile("r", encoding="utf-8", newline="\n")
        threading.Thread(target=self._read, daemon=True).start()
        ready = self.wait_event("ready", timeout)
        self.pid = ready["pid"]
        return ready

    def _read(self):
        for line in self._file:
            line = line.strip()
            if not line:
                continue
            message = json.loads(line)
            with self._cond:
                if "reply" in message:
                    self._replies[message["reply"]] = message
                else:
                    self._events.append(message)
                self._cond.notify_all()

    def raw(self, request, timeout=30.0):
        with self._cond:
            self._seq += 1
            seq = self._seq
        request = dict(request, seq=seq)
        self._peer.sendall((json.dumps(request) + "\n").encode("utf-8"))
        end = time.monotonic() + timeout
        with self._cond:
            while seq not in self._replies:
                left = end - time.monotonic()
                if left <= 0:
                    raise TimeoutError("no reply to %r" % request.get("op"))
                self._cond.wait(left)
            return self._replies.pop(seq)

    def call(self, request, timeout=30.0):
        reply = self.raw(request, timeout)
        if not reply.get("ok"):
            raise RuntimeError("%s: %s" % (request.get("op"), reply.get("error")))
        return reply

    def wait_event(self, name_or_match, timeout=30.0):
        """Takes the first event not yet taken that matches (by name or by a
        predicate), with the events before it."""
        match = name_or_match if callable(name_or_match) else (lambda e: e.get("event") == name_or_match)
        end = time.monotonic() + timeout
        with self._cond:
            while True:
                while self._events:
                    event = self._events.pop(0)
                    if match(event):
                        return event
                left = end - time.monotonic()
                if left <= 0:
                    raise TimeoutError("no event matched")
                self._cond.wait(left)


def main():
    port = int(sys.argv[sys.argv.index("--port") + 1]) if "--port" in sys.argv else 0
    listen = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listen.bind(("127.0.0.1", port))
    listen.listen(1)
    print("ZELT_WEBVIEW2_DRIVER=127.0.0.1:%d" % listen.getsockname()[1], file=sys.stderr, flush=True)
    peer, _ = listen.accept()

    def relay():
        for line in peer.makefile("r", encoding="utf-8", newline="\n"):
            sys.stdout.write(line)
            sys.stdout.flush()

    threading.Thread(target=relay, daemon=True).start()
    seq = 0
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        request = json.loads(line)
        if "seq" not in request:
            seq += 1
            request["seq"] = seq
        peer.sendall((json.dumps(request) + "\n").encode("utf-8"))
    time.sleep(0.5)


if __name__ == "__main__":
    main()
