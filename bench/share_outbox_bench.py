#!/usr/bin/env python3
"""The sharing outbox with a million waiting beacons: bytes a beacon on disk,
the exporter's peak memory, the time until its first post, and how soon
SIGINT and SIGTERM end it.

share_outbox_bench.py EXPORTER [BEACONS]
"""
import http.server
import os
import random
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

EXPORTER = sys.argv[1]
COUNT = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
folder = tempfile.mkdtemp(prefix="velkar-outbox-bench-")
box = os.path.join(folder, "velkar-decoder", "outbox")
env = dict(os.environ, XDG_DATA_HOME=folder)


class Server:
    """A server that notes its first post and then answers nothing."""

    def __init__(self):
        self.first = None
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                if outer.first is None:
                    outer.first = time.monotonic()
                time.sleep(30)

            def log_message(self, *args):
                pass

        self.http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.http.daemon_threads = True
        threading.Thread(target=self.http.serve_forever, daemon=True).start()
        self.url = "http://127.0.0.1:%d/api/telemetry/" % self.http.server_address[1]


def fill(url):
    """An earlier run's outbox: made by the exporter, filled as it fills it."""
    subprocess.run([EXPORTER, "--share", url, "--callsign", "N0CALL", "--seconds", "1"], env=env,
                   stderr=subprocess.DEVNULL)
    db = sqlite3.connect(os.path.join(box, "outbox.sqlite"))
    server = db.execute("SELECT id FROM server WHERE url=?", (url,)).fetchone()[0]
    run = db.execute("INSERT INTO run(holder, callsign, locator, latitude, longitude, norad) "
                     "VALUES(0, 'N0CALL', 'JN49', '', '', '')").lastrowid
    start = db.execute("SELECT next FROM seq").fetchone()[0]
    rnd = random.Random(1)
    frame = bytes(rnd.getrandbits(8) for _ in range(140))
    db.executemany("INSERT INTO beacon(server, run, id, ms, frame) VALUES(?,?,?,?,?)",
                   ((server, run, start + i, 1700000000000 + 1000 * i, frame[:136] + i.to_bytes(4, "big"))
                    for i in range(COUNT)))
    db.execute("UPDATE seq SET next=?", (start + COUNT,))
    db.commit()
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def one_run(server, sig):
    server.first = None
    started = time.monotonic()
    proc = subprocess.Popen([EXPORTER, "--share", server.url, "--callsign", "N0CALL"], env=env,
                            stderr=subprocess.PIPE, text=True)
    while server.first is None and time.monotonic() - started < 30:
        time.sleep(0.005)
    first = server.first - started if server.first else float("nan")
    time.sleep(1)
    peak = peak_kib(proc.pid)
    asked = time.monotonic()
    proc.send_signal(sig)
    _, err = proc.communicate(timeout=30)
    return first, peak, time.monotonic() - asked, err.strip().splitlines()[-2:]


def main():
    server = Server()
    fill(server.url)
    db_bytes = sum(os.path.getsize(os.path.join(box, n)) for n in os.listdir(box) if n.startswith("outbox.sqlite"))
    print("waiting beacons: %d" % COUNT)
    print("outbox on disk: %.1f MB, %.0f bytes a waiting beacon" % (db_bytes / 1e6, db_bytes / COUNT))
    for sig in (signal.SIGINT, signal.SIGTERM):
        first, peak, stop, tail = one_run(server, sig)
        print("%s: first post after %.3f s, peak RSS %.1f MiB, ended %.3f s after the signal; %s"
              % (signal.Signals(sig).name, first, peak / 1024, stop, " / ".join(tail)))
    server.http.shutdown()


main()
