"""Pages for the window host's end-to-end tests, on a loopback port of their own.

Prints the port first, then one JSON line per request seen and per report that a page posts to /report.
"""
import http.server
import json
import sys
import threading

TOP = """<!doctype html><html><head><title>top</title></head><body>
<h1>Bridge test page</h1>
<script>
const report = (name, value) => fetch('/report', {method: 'POST', body: JSON.stringify({name, value})});
window.addEventListener('tallyfoldready', () => report('ready-event', true), {once: true});
const settle = (promise) => promise.then((value) => ({value}), (error) => ({error: error.message}));
async function run() {
  const api = window.tallyfold.api;
  report('operations', Object.keys(api));
  const [gathered, echoed, failed] = await Promise.all([
    Promise.all([settle(api.gather()), settle(api.gather()), settle(api.gather())]),
    settle(api.echo({text: 'h\\u00e9llo'}, 2, null)),
    settle(api.fail()),
  ]);
  report('calls', {gathered, echoed, failed});
}
if (window.tallyfold) run(); else window.addEventListener('tallyfoldready', run, {once: true});
</script>
<iframe src="http://localhost:@PORT@/frame" width="600" height="200"></iframe>
</body></html>"""

# Served from another origin (localhost instead of 127.0.0.1) inside the top page.
FRAME = """<!doctype html><html><body>frame<script>
const seen = {api: typeof window.tallyfold,
              handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tallyfold)};
try { seen.top = typeof window.top.tallyfold; } catch (e) { seen.top = 'blocked'; }
try { window.top.dispatchEvent(new CustomEvent('tallyfold-bridge-call',
        {detail: JSON.stringify({id: 1, op: 'echo', args: ['forged']})})); seen.forged = 'sent'; }
catch (e) { seen.forged = 'blocked'; }
fetch('/report', {method: 'POST', body: JSON.stringify({name: 'frame', value: seen})});
</script></body></html>"""

COOKIE = "<!doctype html><title>cookie</title><p>cookie set</p>"

LINKS = """<!doctype html><html><head><title>links</title><style>
a, button {display:block; width:100%; height:300px; font-size:40px}</style></head><body>
<a id='blank' href='http://127.0.0.1:@PORT@/opened-by-blank' target='_blank'>blank link</a>
<button id='open' onclick="window.open('http://127.0.0.1:@PORT@/opened-by-window-open')">window.open</button>
<a id='mail' href='mailto:someone@example.com' target='_blank'>mail link</a>
<script>fetch('/report', {method: 'POST', body: JSON.stringify({name: 'links-ready', value: true})});</script>
</body></html>"""


# Requests are served on threads of their own: one record at a time, so that lines never interleave.
OUTPUT_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def emit(self, record):
        with OUTPUT_LOCK:
            print(json.dumps(record), flush=True)

    def answer(self, body, headers=()):
        data = body.replace("@PORT@", str(self.server.server_address[1])).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.emit({"kind": "request", "path": self.path, "host": self.headers.get("Host"),
                   "user_agent": self.headers.get("User-Agent"), "cookie": self.headers.get("Cookie")})
        path = self.path.split("?")[0]
        if path == "/top":
            self.answer(TOP)
        elif path == "/frame":
            self.answer(FRAME)
        elif path == "/set-cookie":
            self.answer(COOKIE, [("Set-Cookie", "visit=kept; Max-Age=3600; Path=/"),
                                 ("Set-Cookie", "session=gone; Path=/")])
        elif path == "/links":
            self.answer(LINKS)
        else:
            self.answer("<!doctype html><title>other</title><p>%s</p>" % path)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode()
        self.emit({"kind": "report", "origin": self.headers.get("Origin"), "data": json.loads(body)})
        self.send_response(204)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
