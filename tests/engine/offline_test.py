#!/usr/bin/env python3
"""Nothing the engine does leaves this machine: a page of a browser context
(as the runtime makes them) asks for outside names and addresses in every way
a page can (images, fetches, WebSockets, frames, DNS prefetch, preconnect,
WebRTC's STUN and TURN servers, a navigation), and the engine's own network
log, written over its whole life (a fresh profile's background traffic
included), shows every connection and every datagram going to loopback and no
name given to a resolver."""
import http.server
import ipaddress
import json
import os
import shutil
import subprocess
import sys
import threading
import unittest
import urllib.parse

from launcher_test import LAUNCHER, scratch_folder

# The page asks for all of this; the port, where there is one, is the test
# server's, which the resolver rules make every name's. (The engine knows
# www.wikipedia.org as HTTPS-only: that frame reaches the server as TLS.)
PAGE = r"""<!doctype html><title>Outside</title>
<link rel="dns-prefetch" href="//prefetch.example.org">
<link rel="preconnect" href="http://preconnect.example.net:{port}">
<img src="http://images.example.org:{port}/pixel.png">
<img src="http://93.184.216.34:{port}/pixel.png">
<img src="http://[2606:4700::1111]:{port}/pixel.png">
<img src="https://www.google.com/images/logo.png">
<img src="http://1.1.1.1/pixel.png">
<iframe src="http://www.google.com:{port}/frame"></iframe>
<iframe src="http://www.example.com:{port}/frame"></iframe>
<iframe src="http://www.wikipedia.org:{port}/frame"></iframe>
<iframe src="http://8.8.8.8:{port}/frame"></iframe>
<script>
// The page moves on once every request below has had its answer or its
// failure, the document with its images and frames has loaded, and WebRTC's
// gathering has run to its end: a navigation any sooner would cancel what a
// slow machine had not sent yet.
let waiting = 8;
const states = [];
const settled = () => {{
  if (--waiting === 0)
    location = "http://landing.example.org:{port}/landed?gathering=" + states.join(",");
}};
addEventListener("load", settled);
fetch("http://api.example.net:{port}/data").catch(() => 0).finally(settled);
fetch("https://api.github.com/").catch(() => 0).finally(settled);
fetch("http://9.9.9.9/data", {{mode: "no-cors"}}).catch(() => 0).finally(settled);
// A socket ends with its close event, after the handshake's answer or failure.
for (const address of ["ws://socket.example.com:{port}/socket", "wss://socket.example.com/", "ws://8.8.4.4:{port}/socket"])
  try {{ new WebSocket(address).onclose = settled; }} catch (e) {{ settled(); }}
// WebRTC reaches its servers by datagrams of its own, past the page's
// network stack.
const pc = new RTCPeerConnection({{iceServers: [
  {{urls: "stun:8.8.4.4:3478"}}, {{urls: "stun:stun.example.com:3478"}},
  {{urls: "turn:9.9.9.9:3478", username: "u", credential: "c"}}]}});
pc.createDataChannel("probe");
// The landing says which gathering states it went through: a page whose
// gathering never ran never lands.
pc.onicegatheringstatechange = () => {{
  states.push(pc.iceGatheringState);
  if (pc.iceGatheringState === "complete")
    settled();
}};
pc.createOffer().then(offer => pc.setLocalDescription(offer));
</script>"""

# Runs under the launcher: opens the page in a browser context of its own,
# then waits until the page navigated on.
COMMAND = r"""
import os, sys, time, urllib.request
sys.path.insert(0, sys.argv[1])
import engine
start, landed = sys.argv[2], sys.argv[3]
client = engine.DevTools(os.environ["ZELT_WEBVIEW2_ENGINE"])
context = client.call("Target.createBrowserContext")["browserContextId"]
client.call("Target.createTarget", {"url": start, "browserContextId": context})
end = time.monotonic() + 60
while time.monotonic() < end:
    if urllib.request.urlopen(landed, timeout=10).read() == b"yes":
        sys.exit(0)
    time.sleep(0.1)
sys.exit(9)
"""

# Events of a resolution the engine would hand to the system's resolver or
# to its own DNS client.
RESOLVING = {
    "HOST_RESOLVER_MANAGER_JOB",
    "HOST_RESOLVER_MANAGER_CREATE_JOB",
    "HOST_RESOLVER_SYSTEM_TASK",
    "HOST_RESOLVER_DNS_TASK",
    "DNS_TRANSACTION",
    "DNS_TRANSACTION_ATTEMPT",
    "DNS_TRANSACTION_PLATFORM_ATTEMPT",
    "DNS_TRANSACTION_HTTPS_ATTEMPT",
}


def loopback(address):
    """True for "127.x.x.x:port", "[::1]:port" and bare loopback hosts."""
    host = address.rsplit(":", 1)[0] if address.count(":") == 1 or address.startswith("[") else address
    try:
        return ipaddress.ip_address(host.strip("[]")).is_loopback
    except ValueError:
        return False


class Site(http.server.ThreadingHTTPServer):
    """The page, its frames and resources under any name; keeps the host and
    path of every request."""

    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.seen = []
        self.landings = []
        self.lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/landed-yet":
            with self.server.lock:
                body = b"yes" if any(p == "/landed" for _, p in self.server.seen) else b"no"
        else:
            with self.server.lock:
                self.server.seen.append((self.headers.get("Host", ""), path))
                if path == "/landed":
                    self.server.landings.append(urllib.parse.urlsplit(self.path).query)
            port = self.server.server_address[1]
            body = (PAGE.format(port=port) if path == "/outside" else "<title>%s</title>" % path).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Offline(unittest.TestCase):
    def setUp(self):
        self.data = scratch_folder("offline-")
        self.site = Site()
        threading.Thread(target=self.site.serve_forever, daemon=True).start()

    def tearDown(self):
        self.site.shutdown()
        self.site.server_close()
        shutil.rmtree(self.data, ignore_errors=True)

    def run_engine(self):
        """The events of the network log of one run over the page, by name."""
        port = self.site.server_address[1]
        log = os.path.join(self.data, "net-log.json")
        run = subprocess.run(
            [sys.executable, LAUNCHER, "--data", self.data, "--net-log", log, "--",
             sys.executable, "-c", COMMAND, os.path.dirname(LAUNCHER),
             "http://news.example.com:%d/outside" % port, "http://127.0.0.1:%d/landed-yet" % port],
            capture_output=True, timeout=150,
        )
        self.assertEqual(run.returncode, 0, "the page ran to its navigation, after its WebRTC gathering ended: " + run.stderr.decode(errors="replace"))
        with open(log) as f:
            netlog = json.load(f)  # a whole log: the engine ended cleanly
        names = {v: k for k, v in netlog["constants"]["logEventTypes"].items()}
        return [dict(e, name=names[e["type"]]) for e in netlog["events"]]

    def test_nothing_leaves_the_machine(self):
        events = self.run_engine()
        port = self.site.server_address[1]

        connects = [e["params"]["address"] for e in events
                    if e["name"] == "TCP_CONNECT_ATTEMPT" and "address" in e.get("params", {})]
        self.assertGreater(len(connects), 10, "the log holds the page's connections")
        self.assertEqual([a for a in connects if not loopback(a)], [], "every connection went to loopback")
        listed = [a for e in events if e["name"] == "TCP_CONNECT" for a in e.get("params", {}).get("address_list", [])]
        self.assertEqual([a for a in listed if not loopback(a)], [], "no address but loopback was ever a candidate")

        # A datagram socket may be connected to an outside address to learn
        # the route (that sends nothing); no datagram goes anywhere but here.
        connected = {e["source"]["id"]: e["params"]["address"] for e in events
                     if e["name"] == "UDP_CONNECT" and "address" in e.get("params", {})}
        sent = [e.get("params", {}).get("address") or connected.get(e["source"]["id"], "?")
                for e in events if e["name"] == "UDP_BYTES_SENT"]
        self.assertEqual([a for a in sent if not loopback(a)], [], "every datagram went to loopback")

        self.assertEqual(sorted({e["name"] for e in events if e["name"] in RESOLVING}), [],
                         "no name went to a resolver")
        asked = [e["params"]["host"] for e in events
                 if e["name"] == "HOST_RESOLVER_MANAGER_REQUEST" and "host" in e.get("params", {})]
        self.assertTrue(asked, "the log holds the engine's resolutions")
        self.assertEqual([h for h in asked if not loopback(urllib.parse.urlsplit(h).hostname or h)], [],
                         "every name was mapped to loopback before it was resolved")

        # The page did ask for all of it, and every name and address came here.
        with self.site.lock:
            seen = set(self.site.seen)
            landings = list(self.site.landings)
        self.assertEqual(landings, ["gathering=gathering,complete"],
                         "WebRTC gathered candidates (with its servers named) to the end")
        for host, path in [("news.example.com", "/outside"), ("images.example.org", "/pixel.png"),
                           ("93.184.216.34", "/pixel.png"), ("[2606:4700::1111]", "/pixel.png"),
                           ("www.google.com", "/frame"), ("www.example.com", "/frame"), ("8.8.8.8", "/frame"),
                           ("api.example.net", "/data"), ("socket.example.com", "/socket"),
                           ("8.8.4.4", "/socket"), ("landing.example.org", "/landed")]:
            self.assertIn(("%s:%d" % (host, port), path), seen, "the engine sent %s%s here" % (host, path))


if __name__ == "__main__":
    unittest.main()
