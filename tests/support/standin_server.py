#!/usr/bin/env python3
"""A stand-in for the team's server, started by the tests as a real process.

    python3 standin_server.py --host 127.0.0.2 --port 0 --state-dir DIR [--tls [--cert FILE --key FILE]]
                              [--delay SECONDS]

With --tls it serves HTTPS with a self-signed certificate made in DIR (by the openssl command), which no
client trusts; with --cert and --key, with that certificate (PEM; the chain, leaf first) and key instead. With
--delay every request outside the control paths waits that many seconds before it is answered, as a server a
round trip away does. Prints "PORT <number>" as the first line of standard output once
it listens, then serves until killed.
Every request except those to the control paths below is recorded, before it is answered, as one JSON
line in DIR/requests.jsonl:
    {"method": "GET", "path": "/v1/health?x=1", "headers": {"user-agent": "..."}, "body": "..."}
Header names are lower case (the last of repeated headers wins); the body is decoded as UTF-8 with
replacement characters.

Control paths (not recorded):
    GET  /__requests         {"requests": [...]}: the log above, oldest first
    GET  /__reports          {"reports": [...]}: what /app pages reported (also DIR/reports.jsonl)
    POST /__clear            empties both logs
    POST /__config           JSON object; each member given replaces the current one:
        "health": {"status": 200, "body": "...", "content_type": "application/json",
                   "callback_port": 8765, "delay": 0.0, "hang": false, "endless": false}
            Without "body" the health answer is a JSON object holding "status": "ok" and, when
            set, "callback_port". "delay" waits that many seconds before answering; "hang" reads
            the request and never answers; "endless" sends the body with no length and then
            blanks without end, until the client goes away.
        "routes": [route, ...]   replaces all programmed routes
    POST /__route            one route, added or replacing the route with the same method and path:
        {"method": "GET", "path": "/download/windows", "status": 200, "headers": {"X": "y"},
         "body": "...", "repeat": 1, "content_length": null, "location": null, "echo": false,
         "delay": 0.0, "hang": false, "endless": false}
            The path matches the request's path without its query; "method" "*" matches any.
            The body is "body" repeated "repeat" times. "content_length" declares a length other
            than the body's: a longer one makes a body cut short (the connection closes after what
            was sent). "location" adds a Location header. "echo" answers with the recorded request
            as JSON instead of "body". "endless" as for the health answer.
    POST /__report           what the /app page sends on load (stored in the reports log)

Built-in paths (a programmed route with the same method and path takes precedence):
    /v1/health               as configured above
    /app                     an HTML page that reports its user agent, document.cookie and address
                             to /__report on load; sets the persistent cookie "standin_visit"
                             (Max-Age one year) when the request carries none. With
                             ?call=OPERATION&args=JSON-ARRAY it also calls that operation of the
                             window's bridge (window.tallyfold.api, after "tallyfoldready" when
                             needed) and reports {"event": "call", "operation", "result" or "error"}
    /redirect?to=U&code=C&hops=N
                             answers C (default 302) with Location U; with hops N > 1 it first
                             redirects N - 1 more times through /redirect
    anything else            404 "not found"
"""

import argparse
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

APP_PAGE = """<!doctype html><html><head><meta charset='utf-8'><title>Stand-in app</title></head>
<body><h1>Stand-in app</h1><script>
function report(value) {
  return fetch('/__report', {method: 'POST', headers: {'Content-Type': 'application/json'},
                             body: JSON.stringify(value)});
}
function bridge() {
  return new Promise(function (resolve) {
    if (window.tallyfold && window.tallyfold.api) return resolve(window.tallyfold.api);
    window.addEventListener('tallyfoldready', function () { resolve(window.tallyfold.api); },
                            {once: true});
  });
}
window.addEventListener('load', function () {
  report({event: 'load', user_agent: navigator.userAgent, cookie: document.cookie,
          href: location.href});
  var query = new URLSearchParams(location.search);
  var operation = query.get('call');
  if (!operation) return;
  var args = JSON.parse(query.get('args') || '[]');
  bridge().then(function (api) { return api[operation].apply(api, args); })
    .then(function (result) { report({event: 'call', operation: operation, result: result}); },
          function (error) { report({event: 'call', operation: operation, error: String(error)}); });
});
</script></body></html>
"""

class State:
    def __init__(self, state_dir):
        self.lock = threading.Lock()
        os.makedirs(state_dir, exist_ok=True)  # as the README's try-it command expects
        self.requests_file = os.path.join(state_dir, "requests.jsonl")
        self.reports_file = os.path.join(state_dir, "reports.jsonl")
        self.health = {}
        self.routes = {}
        self.clear()

    def clear(self):
        with self.lock:
            for name in (self.requests_file, self.reports_file):
                open(name, "w").close()

    def append(self, name, record):
        with self.lock, open(name, "a", encoding="utf-8") as out:
            out.write(json.dumps(record) + "\n")

    def read(self, name):
        with self.lock, open(name, encoding="utf-8") as source:
            return [json.loads(line) for line in source if line.strip()]

    def set_route(self, route):
        key = (route.get("method", "GET").upper(), route["path"])
        with self.lock:
            self.routes[key] = route

    def find_route(self, method, path):
        with self.lock:
            return self.routes.get((method, path)) or self.routes.get(("*", path))


class Handler(BaseHTTPRequestHandler):
    server_version = "Standin/1"
    state = None  # set in main
    delay = 0.0  # seconds before each answer, set in main

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.handle_any()

    do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = do_GET

    def read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    self.rfile.readline()
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length") or 0))

    def handle_any(self):
        body = self.read_body()
        split = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(split.query)
        if split.path.startswith("/__"):
            return self.control(split.path, body)
        record = {
            "method": self.command,
            "path": self.path,
            "headers": {name.lower(): value for name, value in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
        }
        self.state.append(self.state.requests_file, record)
        if self.delay:
            time.sleep(self.delay)

        route = self.state.find_route(self.command, split.path)
        if route is not None:
            return self.answer_route(route, record)
        if split.path == "/v1/health":
            return self.answer_health()
        if split.path == "/app":
            headers = {}
            if "standin_visit=" not in self.headers.get("Cookie", ""):
                headers["Set-Cookie"] = "standin_visit=1; Max-Age=31536000; Path=/"
            return self.send(200, APP_PAGE.encode(), "text/html; charset=utf-8", headers)
        if split.path == "/redirect":
            return self.answer_redirect(query)
        self.send(404, b"not found", "text/plain")

    def control(self, path, body):
        if path == "/__requests":
            return self.send_json({"requests": self.state.read(self.state.requests_file)})
        if path == "/__reports":
            return self.send_json({"reports": self.state.read(self.state.reports_file)})
        if path == "/__clear":
            self.state.clear()
            return self.send_json({"ok": True})
        if path == "/__report":
            self.state.append(self.state.reports_file, json.loads(body or b"{}"))
            return self.send_json({"ok": True})
        if path == "/__config":
            config = json.loads(body or b"{}")
            if "health" in config:
                self.state.health = config["health"]
            if "routes" in config:
                with self.state.lock:
                    self.state.routes = {}
                for route in config["routes"]:
                    self.state.set_route(route)
            return self.send_json({"ok": True})
        if path == "/__route":
            self.state.set_route(json.loads(body))
            return self.send_json({"ok": True})
        self.send(404, b"no such control path", "text/plain")

    def wait_as_told(self, settings):
        if settings.get("hang"):
            while True:
                time.sleep(3600)
        time.sleep(float(settings.get("delay", 0)))

    def answer_health(self):
        health = self.state.health
        self.wait_as_told(health)
        if "body" in health:
            body = health["body"]
        else:
            answer = {"status": "ok"}
            if "callback_port" in health:
                answer["callback_port"] = health["callback_port"]
            body = json.dumps(answer)
        self.send(int(health.get("status", 200)), body.encode(),
                  health.get("content_type", "application/json"), endless=health.get("endless"))

    def answer_redirect(self, query):
        target = query.get("to", ["/"])[0]
        code = int(query.get("code", ["302"])[0])
        hops = int(query.get("hops", ["1"])[0])
        if hops > 1:
            target = "/redirect?" + urllib.parse.urlencode(
                {"to": target, "code": code, "hops": hops - 1})
        self.send(code, b"", "text/plain", {"Location": target})

    def answer_route(self, route, record):
        self.wait_as_told(route)
        if route.get("echo"):
            body = json.dumps(record).encode()
        else:
            body = route.get("body", "").encode() * int(route.get("repeat", 1))
        headers = dict(route.get("headers", {}))
        if route.get("location") is not None:
            headers["Location"] = route["location"]
        content_type = headers.pop("Content-Type", "application/json" if route.get("echo")
                                   else "text/plain")
        self.send(int(route.get("status", 200)), body, content_type, headers,
                  route.get("content_length"), route.get("endless"))

    def send_json(self, value):
        self.send(200, json.dumps(value).encode(), "application/json")

    def send(self, status, body, content_type, headers=None, content_length=None, endless=False):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if not endless:
            self.send_header("Content-Length", str(len(body) if content_length is None
                                                   else content_length))
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        self.close_connection = True
        if self.command == "HEAD":
            return self.wfile.flush()
        self.wfile.write(body)
        if endless:
            blanks = b" " * 65536
            try:
                while True:
                    self.wfile.write(blanks)
            except OSError:
                return  # the client went away
        self.wfile.flush()


class QuietServer(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A client stopped while its answer waited (a program ended by its test, or by a benchmark once its page
        # loaded): nothing is wrong with the server, and the trace would only bury real failures.
        if isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLEOFError)):
            return
        super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--state-dir", required=True)
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--delay", type=float, default=0.0)
    options = parser.parse_args()
    if bool(options.cert) != bool(options.key) or (options.cert and not options.tls):
        parser.error("--cert and --key go together, with --tls")

    Handler.state = State(options.state_dir)
    Handler.delay = options.delay
    server_class = QuietServer
    if ":" in options.host:
        server_class = type("Server6", (QuietServer,), {"address_family": socket.AF_INET6})
    server = server_class((options.host, options.port), Handler)
    server.daemon_threads = True
    if options.tls:
        cert, key = options.cert, options.key
        if not cert:
            cert = os.path.join(options.state_dir, "cert.pem")
            key = os.path.join(options.state_dir, "key.pem")
            # Valid for this address in every way but trust, so a refusal can only come from verification.
            subprocess.run(["openssl", "req", "-x509", "-nodes", "-days", "1",
                            "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-subj", "/CN=" + options.host, "-addext", "subjectAltName=IP:" + options.host,
                            "-keyout", key, "-out", cert], check=True, capture_output=True)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
