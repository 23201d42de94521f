"""A fake registry (and CloudWatch Logs endpoint) for the cost benchmarks:
answers each "METHOD path" of a routes file (JSON) with the bytes of a file;
"times" answers that many requests so, and later ones with "then".

    server.py <port file> <routes file>
"""
import http.server
import json
import sys

routes = json.load(open(sys.argv[2]))
served = {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        remaining = length
        while remaining > 0:  # read and drop the request body
            chunk = self.rfile.read(min(remaining, 1 << 20))
            if not chunk:
                break
            remaining -= len(chunk)
        key = self.command + " " + self.path.split("?")[0]
        route = routes.get(key)
        if route is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        n = served.get(key, 0)
        served[key] = n + 1
        if "times" in route and n >= route["times"]:
            route = route["then"]
        body = open(route["file"], "rb").read() if "file" in route else route.get("body", "").encode()
        self.send_response(route.get("status", 200))
        self.send_header("Content-Type", route.get("type", "application/json"))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = do_POST = do_PUT = answer

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, *args):
        pass  # kolv hangs up on answers it refuses


s = Server(("127.0.0.1", 0), Handler)
open(sys.argv[1], "w").write(str(s.server_address[1]))
s.serve_forever()
