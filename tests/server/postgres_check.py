#!/usr/bin/env python3
"""Two velkar-server processes on one private PostgreSQL 15.

Usage: postgres_check.py VELKAR_SERVER VELKAR_EXPORT LOG.kss

The same frames, posted by three stations through both servers at the same
moment, give each beacon once with every station and its earliest time, the
same bytes from both servers and from an SQLite server that took the same
posts one by one in another order; 201 the first time per station, 200
after. An answered post survives kill -9 of its server (PostgreSQL and
SQLite); a connection the database dropped is made again; a password in the
URL never shows in a message. Exits 77 where PostgreSQL 15 is not installed.
"""

import calendar
import http.client
import json
import os
import pwd
import random
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

PG_BIN = "/usr/lib/postgresql/15/bin"
SKIP = 77
STATIONS = ["Q1ABC", "n5xyz", "N3Q-1"]  # their byte order is not en_US's

started = []  # every process this test started, stopped by its id at the end


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def stop(process, sig):
    if process.poll() is None:
        os.kill(process.pid, sig)
        try:
            process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            os.kill(process.pid, signal.SIGKILL)
            process.wait()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Client:
    """One keep-alive connection to a server."""

    def __init__(self, port):
        self.port = port
        self.connection = None

    def request(self, method, path, fields=None):
        body = urllib.parse.urlencode(fields) if fields else None
        headers = {"Content-Type": "application/x-www-form-urlencoded"} if fields else {}
        for _ in range(2):
            try:
                if self.connection is None:
                    self.connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
                self.connection.request(method, path, body, headers)
                answer = self.connection.getresponse()
                return answer.status, answer.read()
            except (OSError, http.client.HTTPException):
                self.connection = None
        return None, b""

    def post(self, station, ms, frame):
        stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(ms // 1000)) + ".%03dZ" % (ms % 1000)
        return self.request("POST", "/api/telemetry/", {"source": station, "timestamp": stamp, "frame": frame})[0]

    def get(self, path):
        status, body = self.request("GET", path)
        if status != 200:
            fail(f"GET {path} on port {self.port} answered {status}")
        return body


class Server:
    def __init__(self, binary, db, log):
        self.binary, self.db, self.log = binary, db, log
        self.port = free_port()
        self.process = None

    def start(self):
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen(
                [self.binary, "--listen", f"127.0.0.1:{self.port}", "--db", self.db, "--rate-limit", "0"],
                stdout=log, stderr=log)
        started.append(self.process)
        return self

    def wait_ready(self):
        for _ in range(200):
            if self.process.poll() is not None:
                fail(f"velkar-server --db {self.db} ended with {self.process.returncode}:\n" + open(self.log).read())
            if Client(self.port).request("GET", "/healthz")[0] == 200:
                return self
            time.sleep(0.05)
        fail("velkar-server did not answer /healthz")


def start_postgres(folder):
    """initdb and postgres as an unprivileged user, on a socket in folder only."""
    data = os.path.join(folder, "data")
    as_user = []
    if os.geteuid() == 0:
        user = "postgres"
        try:
            pwd.getpwnam(user)
        except KeyError:
            user = "nobody"
        entry = pwd.getpwnam(user)
        os.chown(folder, entry.pw_uid, entry.pw_gid)
        as_user = ["setpriv", f"--reuid={entry.pw_uid}", f"--regid={entry.pw_gid}", "--clear-groups"]
    locales = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    locale = "en_US.UTF-8" if "en_US.utf8" in locales else "C.UTF-8"
    init = subprocess.run(as_user + [f"{PG_BIN}/initdb", "-D", data, "-U", "velkar", "-A", "trust", "-E", "UTF8",
                                     "--locale", locale, "--no-sync", "--no-instructions"],
                          cwd=folder, capture_output=True, text=True)
    if init.returncode != 0:
        fail("initdb: " + init.stderr)
    log = open(os.path.join(folder, "postgres.log"), "wb")
    # The database goes down with this test, whatever ends it.
    postgres = subprocess.Popen(
        as_user + ["setpriv", "--pdeathsig", "INT", "--", f"{PG_BIN}/postgres", "-D", data, "-p", "5432",
                   "-c", "listen_addresses=", "-c", f"unix_socket_directories={folder}", "-c", "fsync=off"],
        cwd=folder, stdout=log, stderr=log)
    started.append(postgres)
    for _ in range(300):
        if postgres.poll() is not None:
            fail("postgres ended:\n" + open(log.name).read())
        ready = subprocess.run([f"{PG_BIN}/pg_isready", "-q", "-h", folder, "-p", "5432"])
        if ready.returncode == 0:
            return postgres
        time.sleep(0.05)
    fail("postgres did not start:\n" + open(log.name).read())


def psql(folder, sql):
    subprocess.run([f"{PG_BIN}/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", folder, "-p", "5432",
                    "-U", "velkar", "-d", "postgres"], input=sql.encode(), check=True, capture_output=True)


def sightings(client):
    """(frame, station) -> reception time, from the per-station lines."""
    seen = {}
    for line in client.get("/api/telemetry.jsonl").decode().splitlines():
        entry = json.loads(line)
        seen[(entry["frame"], entry["observer"])] = entry["timestamp"]
    return seen


def iso(ms):
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(ms // 1000)) + ".%03dZ" % (ms % 1000)


BULK_MS = 1893456000000  # 2030-01-01, after every post
BULK_SIGHTINGS = ("INSERT INTO sightings (beacon_id, station, reception_ms) "
                  "SELECT id, station, earliest_ms + 10 * k FROM beacons, "
                  "(SELECT 'BULK-1' AS station, 2 AS k UNION ALL SELECT 'bulk-2', 0 UNION ALL SELECT 'Bulk-3', 1) AS s "
                  f"WHERE earliest_ms >= {BULK_MS}")


def bulk_beacons(frame):
    """4,500 beacons in pairs of one on-board time, their earliest times shuffled."""
    base = bytes.fromhex(frame)
    rows = []
    for j in range(4500):
        onboard = 0x40000000 + j // 2
        bytes_ = base[:24] + onboard.to_bytes(4, "big") + base[28:100] + bytes([j % 2]) + base[101:]
        rows.append((bytes_, onboard, BULK_MS + (j * 7919 % 4500) * 1000))
    return rows


def survives_kill(server, reader, frames, restart):
    """Posts of new beacons from four clients; kill -9 in the middle; every answered post is kept."""
    answered, lock, stop_posting = [], threading.Lock(), threading.Event()

    def post(worker):
        client = Client(server.port)
        for n in range(100000):
            if stop_posting.is_set():
                return
            frame = frames[n % len(frames)][:200] + "%04X%04X" % (worker, n) + frames[n % len(frames)][208:]
            status = client.post("KILL9", 1700000000000 + n, frame)
            if status is None:
                return
            if status in (200, 201):
                with lock:
                    answered.append(frame.upper())

    threads = [threading.Thread(target=post, args=(w,)) for w in range(4)]
    for t in threads:
        t.start()
    deadline = time.monotonic() + 10
    while len(answered) < 150 and time.monotonic() < deadline:
        time.sleep(0.01)
    os.kill(server.process.pid, signal.SIGKILL)
    server.process.wait()
    stop_posting.set()
    for t in threads:
        t.join()
    if len(answered) < 150:
        fail(f"only {len(answered)} posts answered before kill -9 ({server.db})")
    if restart:
        server.start().wait_ready()
    kept = {frame for frame, station in sightings(reader) if station == "KILL9"}
    lost = [f for f in answered if f not in kept]
    if lost:
        fail(f"{len(lost)} of {len(answered)} answered posts lost by kill -9 ({server.db})")
    return len(answered)


def main():
    server_binary, export_binary, log = sys.argv[1:4]
    missing = [p for p in ("initdb", "postgres", "pg_isready", "psql") if not os.access(f"{PG_BIN}/{p}", os.X_OK)]
    if missing:
        print(f"SKIP: PostgreSQL 15 is not installed ({PG_BIN}/{missing[0]} is missing)")
        return SKIP
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda *_: sys.exit(1))
    begun = time.monotonic()
    folder = tempfile.mkdtemp(prefix="velkar-pg-")
    try:
        run(folder, server_binary, export_binary, log)
        print(f"ok ({time.monotonic() - begun:.1f} s)")
        return 0
    finally:
        for process in reversed(started):
            stop(process, signal.SIGINT if process is started[0] else signal.SIGTERM)
        shutil.rmtree(folder, ignore_errors=True)


def run(folder, server_binary, export_binary, log):
    lines = subprocess.run([export_binary, "--frames", "-", log], check=True, capture_output=True,
                           text=True).stdout.split()
    frames, base = [], []
    for line in lines:
        stamp, frame = line.split("|")
        frames.append(frame)
        base.append(calendar.timegm(time.strptime(stamp[:19], "%Y-%m-%dT%H:%M:%S")) * 1000 + int(stamp[20:23]))
    # Other bytes with the same on-board time: conflicts, ordered by earliest reception.
    for i in range(0, len(frames), 5):
        frames.append(frames[i][:-2] + "%02X" % (int(frames[i][-2:], 16) ^ 0x5A))
        base.append(base[i] + 400 * (i % 3 - 1))

    postgres = start_postgres(folder)
    url = f"postgresql:///postgres?host={urllib.parse.quote(folder)}&port=5432&user=velkar"
    # Both start at once: both create the tables.
    a = Server(server_binary, url, os.path.join(folder, "a.log")).start()
    b = Server(server_binary, url, os.path.join(folder, "b.log")).start()
    a.wait_ready(), b.wait_ready()

    # Every station posts every frame through both servers at the same
    # moment, the two with times 1.5 s apart (the earlier through either).
    posts = []  # (server, station, ms, frame)
    for k, station in enumerate(STATIONS):
        for server in (a, b):
            for i, frame in enumerate(frames):
                ms = base[i] + 1000 * k + 137
                if server is b:
                    ms += -1500 if i % 2 else 1500
                posts.append((server, station, ms, frame))
    answers, lock = {}, threading.Lock()
    go = threading.Barrier(2 * len(STATIONS))

    def poster(server, station):
        client = Client(server.port)
        go.wait()
        for p in posts:
            if p[0] is server and p[1] == station:
                status = client.post(*p[1:])
                with lock:
                    answers.setdefault((station, p[3]), []).append(status)

    threads = [threading.Thread(target=poster, args=(s, st)) for s in (a, b) for st in STATIONS]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wrong = {key: v for key, v in answers.items() if sorted(v) != [200, 201]}
    if wrong:
        fail(f"the same post through both servers: not one 201 and one 200: {list(wrong.items())[:3]}\n"
             + open(a.log).read()[-2000:] + open(b.log).read()[-2000:])
    again = {Client(s.port).post(st, ms + 5000, f) for s, st, ms, f in posts[::7]}
    if again != {200}:
        fail(f"posted again (later): answers {again}, not 200")

    ca, cb = Client(a.port), Client(b.port)
    records = ca.get("/api/records.jsonl")
    if records != cb.get("/api/records.jsonl") or ca.get("/api/telemetry.jsonl") != cb.get("/api/telemetry.jsonl"):
        fail("the two servers answer different bytes")
    lines = [json.loads(line) for line in records.decode().splitlines()]
    if len(lines) != len(frames) or any(r["heard_by"] != len(STATIONS) for r in lines):
        fail(f"{len(lines)} records for {len(frames)} beacons, heard by "
             f"{sorted({r['heard_by'] for r in lines})} stations, not {len(STATIONS)}")
    expected = {}
    for _, station, ms, frame in posts:
        key = (frame.upper(), station)
        expected[key] = min(expected.get(key, ms), ms)
    if sightings(ca) != {key: iso(ms) for key, ms in expected.items()}:
        fail("the stations' times are not each station's earliest")

    # The same posts one by one into SQLite, in another order: the same bytes.
    lite = Server(server_binary, os.path.join(folder, "archive.sqlite"), os.path.join(folder, "lite.log"))
    lite.start().wait_ready()
    shuffled = posts[:]
    random.Random(7).shuffle(shuffled)
    client = Client(lite.port)
    for _, station, ms, frame in shuffled:
        client.post(station, ms, frame)
    for path in ("/api/records.jsonl", "/api/telemetry.jsonl", "/api/records.csv", "/api/stations"):
        if client.get(path) != ca.get(path):
            fail(f"{path}: PostgreSQL and SQLite answer different bytes for the same posts")

    kept_pg = survives_kill(a, cb, frames, restart=False)
    kept_lite = survives_kill(lite, client, frames, restart=True)

    # The database drops every connection of the servers: the next post is
    # stored all the same, through a new one.
    psql(folder, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                 "WHERE pid <> pg_backend_pid() AND backend_type = 'client backend'")
    status = cb.post("LATE", base[0] + 9000, frames[1])
    if status != 201:
        fail(f"a post after the database dropped the connection answered {status}, not 201:\n"
             + open(b.log).read()[-2000:])

    # A post the database refuses fails alone and leaves the connection
    # usable; nothing of its transaction is kept.
    psql(folder, "ALTER TABLE sightings ADD CONSTRAINT no_evil CHECK (station <> 'EVIL')")
    refused = cb.post("EVIL", base[0], frames[2])
    if refused != 503 or cb.post("GOOD", base[0], frames[2]) != 201 or "EVIL" in str(sightings(cb).keys()):
        fail(f"a refused post answered {refused}, or its neighbour was not stored, or it was kept")
    if "no_evil" not in open(b.log).read():
        fail("the database's reason is not logged")

    # A password in the URL is never shown.
    refused = subprocess.run([server_binary, "--listen", f"127.0.0.1:{free_port()}", "--db",
                              "postgresql://velkar:Zq7%26secret@127.0.0.1:1/postgres?connect_timeout=5"],
                             capture_output=True, text=True, timeout=30)
    if refused.returncode == 0 or "Zq7" in refused.stderr or "secret" in refused.stderr or not refused.stderr:
        fail("an unreachable database: " + repr(refused.stderr))
    # Reads longer than one fetch, a beacon's stations split between two,
    # and a reader that goes away early: the same bytes as SQLite.
    bulk = bulk_beacons(frames[0])
    psql(folder, "INSERT INTO beacons (frame, onboard_time, earliest_ms) VALUES "
         + ",".join(f"(decode('{f.hex()}', 'hex'), {t}, {ms})" for f, t, ms in bulk) + "; " + BULK_SIGHTINGS)
    with sqlite3.connect(lite.db) as db:
        db.executemany("INSERT INTO beacons (frame, onboard_time, earliest_ms) VALUES (?, ?, ?)", bulk)
        db.execute(BULK_SIGHTINGS)
    window = f"?from={iso(BULK_MS)}&to={iso(BULK_MS + 10**9)}"
    for path in ("/api/telemetry.jsonl", "/api/records.jsonl"):
        got = cb.get(path + window)
        if got != client.get(path + window) or got.count(b"\n") != len(bulk) * (3 if "tele" in path else 1):
            fail(f"{path}{window}: a read of {len(bulk)} beacons differs from SQLite's")
    with socket.create_connection(("127.0.0.1", b.port)) as early:
        early.sendall(b"GET /api/records.jsonl HTTP/1.1\r\nHost: x\r\n\r\n")
        early.recv(65536)
    if cb.get("/api/records.jsonl" + window).count(b"\n") != len(bulk):
        fail("a read after a reader went away early is not whole")

    print(f"{len(frames)} beacons x {len(STATIONS)} stations through two servers; "
          f"{kept_pg} + {kept_lite} answered posts kept through kill -9; postgres pid {postgres.pid}")


if __name__ == "__main__":
    sys.exit(main())
