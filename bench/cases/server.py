#!/usr/bin/env python3
"""Serves the benchmark's experiments on a free loopback port (written to the file named by
argv[2]): the lookup, the summary and the event pages generate.py wrote into argv[1]."""
import http.server
import json
import os
import sys

DATA = sys.argv[1]
SUMMARY = json.dumps({
    "project_name": "bench", "experiment_name": "bench-run",
    "comparison_experiment_name": "bench-base",
    "scores": {s: {"name": s, "score": 0.56, "diff": -0.01, "improvements": 4000,
                   "regressions": 4200}
               for s in ["Factuality", "Faithfulness", "AnswerRelevancy", "ContextRecall",
                         "Levenshtein"]},
}).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if "/summarize" in self.path:
            return self.send(SUMMARY)
        base = "bench-base" in self.path
        record = {"id": "exp-base" if base else "exp-run", "name": "bench-base" if base else "bench-run",
                  "project_id": "proj", "created": "2026-12-20T09:00:00Z", "base_exp_id": None}
        self.send(json.dumps({"objects": [record]}).encode())

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        experiment = self.path.split("/")[3]
        page = 0
        if "cursor" in body:
            page = int(body["cursor"].rsplit("-", 1)[1])
        with open(os.path.join(DATA, f"{experiment}-{page}.json"), "rb") as f:
            self.send(f.read())


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[2], "w") as f:
    f.write(str(server.server_address[1]))
server.serve_forever()
