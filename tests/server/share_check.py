#!/usr/bin/env python3
"""velkar-export --share against a real velkar-server and small stand-ins.

share_check.py SERVER EXPORTER KISS_LOG
"""
import http.server
import json
import os
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

SERVER, EXPORTER, LOG = sys.argv[1:4]
failures = []
folder = tempfile.mkdtemp(prefix="velkar-share-check-")
env = dict(os.environ, XDG_DATA_HOME=os.path.join(folder, "data"))


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_server(port, db):
    proc = subprocess.Popen([SERVER, "--listen", "127.0.0.1:%d" % port, "--db", db, "--rate-limit", "0"],
                            stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            urllib.request.urlopen("http://127.0.0.1:%d/healthz" % port, timeout=1)
            return proc
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("server did not start")


def telemetry(port):
    with urllib.request.urlopen("http://127.0.0.1:%d/api/telemetry.jsonl" % port, timeout=10) as r:
        return [json.loads(line) for line in r.read().decode().splitlines()]


def frames_of(log):
    out = subprocess.run([EXPORTER, "--all", "--frames", "-", log], capture_output=True, text=True,
                         check=True).stdout
    return [line.split("|")[1] for line in out.splitlines()]


class Tnc:
    """A TNC's KISS TCP port that sends the given beacons, one at a time."""

    def __init__(self, frames, gap):
        self.frames, self.gap = frames, gap
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.port = self.sock.getsockname()[1]
        self.sent = 0
        self.paused = threading.Event()
        self.paused.set()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        conn, _ = self.sock.accept()
        for hexframe in self.frames:
            self.paused.wait()
            body = bytes([0]) + bytes.fromhex(hexframe)
            body = body.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc")
            try:
                conn.sendall(b"\xc0" + body + b"\xc0")
            except OSError:
                return
            self.sent += 1
            time.sleep(self.gap)
        time.sleep(60)


def outbox_waiting():
    """The frames waiting in the outbox (not those refused for good)."""
    box = os.path.join(env["XDG_DATA_HOME"], "velkar-decoder", "outbox", "outbox.sqlite")
    with sqlite3.connect(box) as db:
        return [row[0] for row in db.execute("SELECT hex(frame) FROM beacon WHERE run <> 0")]


def main():
    port = free_port()
    db = os.path.join(folder, "archive.sqlite")
    url = "http://127.0.0.1:%d/api/telemetry/" % port
    pass_log = os.path.join(folder, "pass.kss")
    subprocess.run([os.path.join(os.path.dirname(EXPORTER), "kissgen"), "--beacons", "200", "--interval", "1",
                    pass_log], check=True)
    frames = frames_of(pass_log)
    check(len(frames) == 200, "200 frames to send")

    # A live pass of 200 beacons; the server down for 10 s in the middle.
    server = start_server(port, db)
    tnc = Tnc(frames, 0.01)
    tnc.paused.clear()
    exporter = subprocess.Popen([EXPORTER, "--share", url, "--callsign", "ST1", "--locator", "JN49",
                                 "--connect", "127.0.0.1:%d" % tnc.port, "--count", "200"],
                                env=env, stderr=subprocess.PIPE, text=True)
    time.sleep(0.5)
    tnc.paused.set()
    while tnc.sent < 80:
        time.sleep(0.01)
    server.send_signal(signal.SIGTERM)
    server.wait()
    time.sleep(10)
    server = start_server(port, db)
    try:
        _, err = exporter.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        exporter.kill()
        _, err = exporter.communicate()
    check(exporter.returncode == 0, "the exporter ends with 0: %s" % err)
    check("200 shared, 0 waiting in the outbox, 0 rejected" in err, "summary: %s" % err)
    held = telemetry(port)
    check(sorted(t["frame"] for t in held) == sorted(frames), "the server holds the pass whole: %d" % len(held))
    check(all(t["observer"] == "ST1" for t in held), "as the station's")

    # The exporter killed in the middle of a pass: what it took reaches the
    # server once, at the next run.
    tnc = Tnc(frames[:100] + [f[:-4] + "0001" for f in frames[100:]], 0.005)
    exporter = subprocess.Popen([EXPORTER, "--share", url, "--callsign", "ST2",
                                 "--connect", "127.0.0.1:%d" % tnc.port],
                                env=env, stderr=subprocess.DEVNULL)
    while tnc.sent < 120:
        time.sleep(0.005)
    server.send_signal(signal.SIGSTOP)  # nothing answered while it dies
    time.sleep(0.3)
    exporter.kill()
    exporter.wait()
    server.send_signal(signal.SIGCONT)
    waiting = set(outbox_waiting())
    before = {t["frame"] for t in telemetry(port) if t["observer"] == "ST2"}
    check(len(waiting) > 0, "beacons were waiting when the exporter died")
    drain = subprocess.run([EXPORTER, "--share", url, "--callsign", "ST2"], env=env, capture_output=True, text=True,
                           timeout=60)
    check(drain.returncode == 0 and "0 waiting in the outbox" in drain.stderr, "the next run sends: " + drain.stderr)
    after = [t["frame"] for t in telemetry(port) if t["observer"] == "ST2"]
    check(set(after) == before | waiting, "%d missing" % len((before | waiting) - set(after)))
    check(len(after) == len(set(after)), "each beacon held once")
    server.send_signal(signal.SIGTERM)
    server.wait()

    # Stand-ins: a 500 then 201, a 429 with Retry-After, a 400, a server down.
    seen = {}

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            body = self.rfile.read(int(self.headers["Content-Length"]))
            seen.setdefault(self.path, []).append((time.monotonic(), body, self.headers.get("Authorization")))
            n = len(seen[self.path])
            if self.path == "/flaky":
                status, extra = (500 if n == 1 else 201), {}
            elif self.path == "/limited":
                status, extra = (429, {"Retry-After": "2"}) if n == 1 else (201, {})
            elif self.path == "/mixed":
                status, extra = (400 if frames[1] in body.decode() and not mended else 201), {}
            elif self.path == "/moved":
                status, extra = 301, {"Location": "/flaky"}
            else:
                status, extra = 400, {}
            text = b"frame is 60 bytes, not 140\n" if status == 400 else b"ok\n"
            self.send_response(status)
            for k, v in extra.items():
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(text)))
            self.end_headers()
            self.wfile.write(text)

        def log_message(self, *args):
            pass

    stand_in = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=stand_in.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d" % stand_in.server_address[1]
    mended = False
    one = os.path.join(folder, "one.txt")
    with open(one, "w") as f:
        f.write("2018-05-12T14:39:37.250Z|%s\n" % frames[0])
    two = os.path.join(folder, "two.txt")
    with open(two, "w") as f:
        f.write("2018-05-12T14:39:38.250Z|%s\n2018-05-12T14:39:39.250Z|%s\n" % (frames[0], frames[1]))
    token = os.path.join(folder, "token")
    with open(token, "w") as f:
        f.write("t0ken\n")
    started = time.monotonic()
    run = subprocess.run([EXPORTER, "--share", base + "/flaky", "--share", base + "/limited", "--share",
                          base + "/bad", "--share", base + "/moved", "--share", "http://127.0.0.1:%d/" % free_port(),
                          "--callsign", "ST3",
                          "--token-file", token, "--norad", "99999", "--seconds", "6", one],
                         env=env, capture_output=True, text=True, timeout=30)
    for path, counts in (("/flaky", "1 shared, 0 waiting"), ("/limited", "1 shared, 0 waiting"),
                         ("/bad", "0 shared, 1 waiting"), ("/moved", "0 shared, 1 waiting"),
                         ("http://127.0.0.1", "0 shared, 1 waiting")):
        check(any(line.startswith(path if path.startswith("http") else base + path) and counts in line
                  for line in run.stderr.splitlines()), "stand-ins, %s: %s" % (path, run.stderr))
    # A 400 for the only post: the configuration is wrong, the beacon waits.
    check(run.returncode == 1 and "the server refuses every post: 400 Bad Request: frame is 60 bytes, not 140 at "
          + base + "/bad; the beacons wait in the outbox" in run.stderr, "a refusing server: " + run.stderr)
    check("t0ken" not in run.stderr, "the token is never shown")
    check(len(seen.get("/flaky", [])) == 2 and seen["/flaky"][1][0] - seen["/flaky"][0][0] >= 0.9,
          "a 500 is tried again after a second")
    check(len(seen.get("/limited", [])) == 2 and seen["/limited"][1][0] - seen["/limited"][0][0] >= 1.9,
          "a 429 waits as Retry-After says")
    check(len(seen.get("/bad", [])) == 1, "a refusing server is not tried again")
    check(seen["/flaky"][0][0] - started < 2, "one server down holds back no other")
    post = seen["/flaky"][1]
    fields = urllib.parse.parse_qs(post[1].decode())
    check(post[2] == "Token t0ken" and fields == {"noradID": ["99999"], "source": ["ST3"],
                                                   "timestamp": ["2018-05-12T14:39:37.250Z"], "frame": [frames[0]]},
          "the post as SiDS has it: %s" % (post[1][:90],))

    check("the server refuses every post: 301 Moved Permanently" in run.stderr, "a redirect: " + run.stderr)
    check(len(seen["/moved"]) == 1 and len(seen["/flaky"]) == 2, "the redirect is not followed")

    # A 400 for one beacon while another is taken drops it, whole, to
    # rejected.log; --retry-rejected sends it again. Another host name: not
    # the mended address of those refused above.
    base = "http://localhost:%d" % stand_in.server_address[1]
    run = subprocess.run([EXPORTER, "--share", base + "/mixed", "--callsign", "ST3", two], env=env,
                         capture_output=True, text=True, timeout=30)
    check(run.returncode == 0 and "2 taken in: 1 shared, 0 waiting in the outbox, 1 rejected" in run.stderr,
          "a beacon refused: " + run.stderr)
    rejected = open(os.path.join(env["XDG_DATA_HOME"], "velkar-decoder", "outbox", "rejected.log")).read()
    check(base + "/mixed 400 Bad Request" in rejected and "frame=" + frames[1] + "\n" in rejected,
          "rejected.log: " + rejected)
    mended = True
    run = subprocess.run([EXPORTER, "--share", base + "/mixed", "--callsign", "ST3", "--retry-rejected"], env=env,
                         capture_output=True, text=True, timeout=30)
    check(run.returncode == 0 and "1 taken in (1 from earlier runs): 1 shared, 0 waiting" in run.stderr,
          "--retry-rejected: " + run.stderr)
    check(frames[1] in seen["/mixed"][-1][1].decode(), "the rejected beacon sent again")
    stand_in.shutdown()

    print("%d failures" % len(failures))
    return 1 if failures else 0


sys.exit(main())
