#!/usr/bin/env python3
"""Loopback HTTPS server for the client's TLS tests.

"start DIR" forks a server on 127.0.0.1 (a port of its own) with DIR's
certificate, writes DIR/port and DIR/pid and returns once it listens;
"stop DIR" ends it.

"GET /front/PORT" opens a TLS face for a test's own plain loopback server on
PORT: a listener of its own (its port is the reply's body) whose connections
are decrypted and piped to 127.0.0.1:PORT, so tests keep their handlers and
still speak HTTPS with the same certificate.
"""
import http.server
import os
import select
import signal
import socket
import ssl
import sys
import threading


def pipe(conn, context, backend):
    try:
        tls = context.wrap_socket(conn, server_side=True)
    except (ssl.SSLError, OSError):
        conn.close()
        return
    try:
        plain = socket.create_connection(("127.0.0.1", backend))
    except OSError:
        tls.close()
        return
    try:
        while True:
            readable, _, _ = select.select([tls, plain], [], [])
            if tls in readable:
                data = tls.recv(65536)
                while data and tls.pending():
                    data += tls.recv(tls.pending())
                if not data:
                    break
                plain.sendall(data)
            if plain in readable:
                data = plain.recv(65536)
                if not data:
                    break
                tls.sendall(data)
    except (ssl.SSLError, OSError):
        pass
    finally:
        plain.close()
        tls.close()


def front(context, backend):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)

    def accept():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=pipe, args=(conn, context, backend), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path.startswith("/front/") and self.path[7:].isdigit():
            self.reply(200, str(front(self.server.tls_context, int(self.path[7:]))).encode())
        elif self.path == "/hello":
            self.reply(200, b"hello over tls")
        else:
            self.reply(404, b"missing")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        echo = (self.headers.get("X-Token", "") + "|").encode() + body
        self.reply(201, echo)


def start(folder):
    for name in ("port", "pid"):
        try:
            os.remove(os.path.join(folder, name))
        except FileNotFoundError:
            pass
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.tls_context = context
    read_end, write_end = os.pipe()
    if os.fork():
        os.close(write_end)
        os.read(read_end, 1)  # the child listens
        return
    os.setsid()
    devnull = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(devnull, fd)
    with open(os.path.join(folder, "pid"), "w") as f:
        f.write(str(os.getpid()))
    with open(os.path.join(folder, "port"), "w") as f:
        f.write(str(server.server_address[1]))
    os.write(write_end, b"x")
    os.close(write_end)
    server.serve_forever()


def stop(folder):
    try:
        with open(os.path.join(folder, "pid")) as f:
            os.kill(int(f.read()), signal.SIGTERM)
    except (FileNotFoundError, ProcessLookupError, ValueError):
        pass


if __name__ == "__main__":
    {"start": start, "stop": stop}[sys.argv[1]](sys.argv[2])
