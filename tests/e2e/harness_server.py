"""The loopback HTTP server the test extension reports to.

POST /result  one scenario's outcome {scenario, ok, detail, ms}
POST /done    the extension ran every scenario
POST /step/X  asks the harness to do X (see the `steps` given to the server);
              the answer is the step's JSON result
"""
import json
import threading
import traceback
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class HarnessServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, steps):
        super().__init__(("127.0.0.1", 0), _Handler)
        self.steps = steps
        self.results = []
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    @property
    def port(self):
        return self.server_address[1]

    def stop(self):
        self.shutdown()
        self.server_close()


class _Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = json.loads(self.rfile.read(length) or b"{}")
        server = self.server
        if self.path == "/result":
            if not server.done.is_set():
                server.results.append(body)
            answer = {}
        elif self.path == "/done":
            server.done.set()
            answer = {}
        elif self.path.startswith("/step/") and self.path[6:] in server.steps:
            try:
                answer = server.steps[self.path[6:]](body)
            except Exception:  # the scenario reports it; the server keeps serving
                answer = {"ok": False, "detail": traceback.format_exc(limit=2)}
        else:
            self.send_error(404)
            return
        data = json.dumps(answer).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass
