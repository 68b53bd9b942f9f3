#!/usr/bin/env python3
"""velkar-export --server against a real velkar-server on 127.0.0.1.

open_from_server_check.py SERVER EXPORTER KISS_LOG

Three stations post overlapping passes; the exporter's records from the
server are those of --merge over the stations' own frame files, whole and
for a range; a private server refuses a run without its token, and the
token is never printed.
"""
import http.client
import os
import random
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

SERVER, EXPORTER, LOG = sys.argv[1:4]
TOKEN = "s3cret-token-42"
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def iso(ms):
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(ms // 1000)) + ".%03dZ" % (ms % 1000)


def request(port, method, path, body=None, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=15)
    conn.request(method, path, body, headers or {})
    r = conn.getresponse()
    answer = (r.status, r.read().decode())
    conn.close()
    return answer


def export(*args):
    return subprocess.run([EXPORTER, *args], capture_output=True, text=True, timeout=60)


def main():
    folder = tempfile.mkdtemp(prefix="velkar-open-from-server-")
    token_file = os.path.join(folder, "token")
    with open(token_file, "w") as f:
        f.write(TOKEN + "\n")
    out = export("--frames", "-", LOG)
    frames = [line.split("|")[1] for line in out.stdout.splitlines()]
    check(len(frames) >= 30, "the example log gives 30 frames")
    frames = frames[:30]

    port = free_port()
    server = subprocess.Popen([SERVER, "--listen", "127.0.0.1:%d" % port, "--db", os.path.join(folder, "a.sqlite"),
                               "--token-file", token_file, "--private", "--rate-limit", "0"],
                              stderr=open(os.path.join(folder, "server.log"), "w"))
    try:
        for _ in range(100):
            try:
                if request(port, "GET", "/healthz")[0] == 200:
                    break
            except OSError:
                time.sleep(0.05)
        auth = {"Authorization": "Token " + TOKEN}
        base = 1700000000000
        stations = {"N0CALL": range(0, 20), "Q1ABC": range(10, 30), "Q2XYZ": range(5, 25, 2)}
        offset = {"N0CALL": 0, "Q1ABC": 250, "Q2XYZ": 900}
        posts, files = [], []
        for station, which in stations.items():
            lines = []
            for i in which:
                ms = base + i * 10000 + offset[station]
                posts.append({"source": station, "timestamp": iso(ms), "frame": frames[i]})
                lines.append("%s|%s\n" % (iso(ms), frames[i]))
            path = os.path.join(folder, station)
            with open(path, "w") as f:
                f.writelines(lines)
            files.append(path)
        random.seed(3)
        random.shuffle(posts)
        for p in posts:
            status = request(port, "POST", "/api/telemetry/", urllib.parse.urlencode(p),
                             {"Content-Type": "application/x-www-form-urlencoded", **auth})[0]
            check(status == 201, "post stored: %d" % status)

        url = "http://127.0.0.1:%d" % port
        merged = export("--merge", "--jsonl", "-", *files).stdout
        got = export("--server", url, "--token-file", token_file, "--jsonl", "-")
        check(got.returncode == 0, "the run succeeds: %s" % got.stderr)
        check(got.stdout == merged, "the server's records are the merge's:\n%s\n---\n%s" %
              (got.stdout[:600], merged[:600]))
        check(got.stdout.count("\n") == 30 and '"heard_by": 3' in got.stdout, "30 records, some heard by 3")
        check("server: %s (all records)\n" % url in got.stderr, "the summary names the server: " + got.stderr)

        # A range: the records whose earliest reception lies in it.
        start, end = iso(base + 100000), iso(base + 200000)
        ranged = export("--server", url, "--from", start, "--to", end, "--token-file", token_file, "--all",
                        "--jsonl", "-")
        served = request(port, "GET", "/api/records.jsonl?from=%s&to=%s" % (start, end), headers=auth)[1]
        check(ranged.returncode == 0 and ranged.stdout.count("\n") == 10, "a range gives its 10 records")
        # Record numbers and the file names of merged sources agree too.
        check(ranged.stdout == served, "the range's records are the server's own:\n%s\n---\n%s" %
              (ranged.stdout[:400], served[:400]))

        refused = export("--server", url, "--jsonl", "-")
        check(refused.returncode == 1 and "the server needs a token (HTTP 401)" in refused.stderr,
              "a private server refuses a run without the token: %s" % refused.stderr)
        for run in (got, ranged, refused):
            check(TOKEN not in run.stdout + run.stderr, "the token is never printed")
    finally:
        server.terminate()
        server.wait(timeout=20)

    print("%d failures" % len(failures))
    return 1 if failures else 0


sys.exit(main())
