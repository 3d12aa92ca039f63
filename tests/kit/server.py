#!/usr/bin/env python3
"""A loopback HTTPS server for the installer's tests.

Each run makes a fresh certificate authority and a certificate for 127.0.0.1 in the folder it is given,
listens on an ephemeral port of 127.0.0.1 only, and stops by itself after its lifetime. What each path
answers is read from <folder>/routes.json on every request, so a test changes a route by rewriting that
file; every request's path is appended to <folder>/requests.log, and its full address with its Accept
header to <folder>/queries.log as one JSON object a line.

routes.json maps a path to {"file": name under <folder>/files, or "body": text, "status": 200,
"mode": "normal" | "hang" | "drip" | "silence" | "cut" | "oversize" | "wrong" | "unsized" (no
Content-Length; the body ends with the connection), "extra": bytes for
"oversize", "delay": seconds before answering, "location": address for a redirect, "gate": a name under
<folder>; the first byte is sent, then after a pause of 0.2 s the rest of the first half, and the second
half once that file exists}.
"""
import argparse
import http.server
import json
import os
import socketserver
import ssl
import subprocess
import sys
import threading
import time


def make_certificates(folder):
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, request, cert = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    extensions = os.path.join(folder, "server.ext")
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", ca_key,
            "-out", ca, "-days", "2", "-subj", "/CN=Loopback test authority")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
            request, "-subj", "/CN=127.0.0.1")
    with open(extensions, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    openssl("x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert, "-days", "2",
            "-extfile", extensions)
    return cert, key


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    folder = ""
    stop_at = 0.0

    def log_message(self, *args):
        pass

    def wait(self, seconds):
        end = min(time.monotonic() + seconds, self.stop_at)
        while time.monotonic() < end:
            time.sleep(0.05)

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        with open(os.path.join(self.folder, "requests.log"), "a") as log:
            log.write(path + "\n")
        with open(os.path.join(self.folder, "queries.log"), "a") as log:
            log.write(json.dumps({"path": self.path, "accept": self.headers.get("Accept", "")}) + "\n")
        try:
            with open(os.path.join(self.folder, "routes.json")) as f:
                route = json.load(f).get(path)
        except (OSError, ValueError):
            route = None
        if route is None:
            route = {"status": 404}
        if "file" in route:
            with open(os.path.join(self.folder, "files", route["file"]), "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode()
        mode = route.get("mode", "normal")
        self.wait(route.get("delay", 0))
        if mode == "hang":
            self.wait(self.stop_at)
            return
        length = len(body)
        if mode == "oversize":
            body += b"x" * route.get("extra", 1)
            length = len(body)
        if mode == "wrong" and body:
            body = bytes([body[0] ^ 1]) + body[1:]
        self.send_response(route.get("status", 200))
        if "location" in route:
            self.send_header("Location", route["location"])
        if mode == "unsized":
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(length))
        self.end_headers()
        try:
            if mode == "silence":
                self.wfile.flush()
                self.wait(self.stop_at)
            elif mode == "drip":
                for i in range(len(body)):
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    self.wait(1)
            elif "gate" in route:
                self.wfile.write(body[:1])
                self.wfile.flush()
                self.wait(0.2)
                self.wfile.write(body[1: len(body) // 2])
                self.wfile.flush()
                gate = os.path.join(self.folder, route["gate"])
                while not os.path.exists(gate) and time.monotonic() < self.stop_at:
                    time.sleep(0.02)
                self.wfile.write(body[len(body) // 2:])
            elif mode == "cut":
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
            else:
                self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that went away mid-answer is what several routes are for


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--lifetime", type=float, default=600)
    args = parser.parse_args()
    os.makedirs(os.path.join(args.dir, "files"), exist_ok=True)
    cert, key = make_certificates(args.dir)
    Handler.folder = args.dir
    Handler.stop_at = time.monotonic() + args.lifetime
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
    port = server.server_address[1]
    with open(os.path.join(args.dir, "port.tmp"), "w") as f:
        f.write(str(port))
    os.rename(os.path.join(args.dir, "port.tmp"), os.path.join(args.dir, "port"))
    print(f"port {port}", flush=True)
    # Ends with its lifetime, or earlier when the test that started it closes our standard input.
    stopper = threading.Thread(target=lambda: sys.stdin.read(), daemon=True)
    stopper.start()
    stopper.join(args.lifetime)
    server.shutdown()
    os._exit(0)


if __name__ == "__main__":
    main()
