#!/usr/bin/env python3
"""velkar-server against hostile clients on loopback, and malformed requests.

hostile_check.py SERVER

Attackers come from 127.0.0.1 (and other 127.0.0.x where a case needs several
addresses); the probe comes from 127.0.0.2 and must be answered within 1 s
throughout. Prints the figures of each case.
"""
import csv
import io
import json
import os
import resource
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

SERVER = sys.argv[1]
failures = []
FRAME = "C0" * 140


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connect(port, source="127.0.0.1", timeout=5):
    s = socket.socket()
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


def exchange(port, data, source="127.0.0.1", timeout=3):
    """Sends raw bytes; returns everything answered until the close."""
    s = connect(port, source, timeout)
    try:
        s.sendall(data)
        got = []
        while True:
            part = s.recv(1 << 20)
            if not part:
                return b"".join(got)
            got.append(part)
    except (socket.timeout, ConnectionResetError):
        return b"".join(got)
    finally:
        s.close()


def status_of(answer):
    try:
        return int(answer.split(b" ", 2)[1])
    except (IndexError, ValueError):
        return None


def request(port, method, path, body=b"", source="127.0.0.2", timeout=5, headers=""):
    head = "%s %s HTTP/1.1\r\nHost: t\r\nConnection: close\r\n%s" % (method, path, headers)
    if body:
        head += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n" % len(body)
    answer = exchange(port, head.encode() + b"\r\n" + body, source, timeout)
    head, _, rest = answer.partition(b"\r\n\r\n")
    return status_of(answer), head.decode(errors="replace"), rest


def unchunk(body):
    out, at = [], 0
    while at < len(body):
        end = body.index(b"\r\n", at)
        size = int(body[at:end], 16)
        if size == 0:
            break
        out.append(body[end + 2:end + 2 + size])
        at = end + 4 + size
    return b"".join(out)


class Server:
    def __init__(self, folder, *args):
        self.port = free_port()
        self.db = os.path.join(folder, "archive.sqlite")
        self.log = open(os.path.join(folder, "server.log"), "w+")
        self.proc = subprocess.Popen([SERVER, "--listen", "127.0.0.1:%d" % self.port, "--db", self.db,
                                      "--rate-limit", "0", *args], stderr=self.log)
        for _ in range(100):
            try:
                if request(self.port, "GET", "/healthz")[0] == 200:
                    return
            except OSError:
                pass
            time.sleep(0.05)
        raise RuntimeError("the server did not start")

    def peak_mib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024

    def wal_mib(self):
        try:
            return os.path.getsize(self.db + "-wal") / 2 ** 20
        except OSError:
            return 0.0


# The probe runs in a process of its own: timed beside this script's client
# threads, it would measure their hold on the interpreter, not the server.
PROBE = r"""
import json, select, socket, sys, time
port, stop, slowest, failed, count = int(sys.argv[1]), False, 0.0, [], 0
while not stop:
    for path in ("/healthz", "/api/frames?from=2099-01-01T00:00:00Z"):
        started = time.monotonic()
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2, source_address=("127.0.0.2", 0)) as s:
                s.sendall(("GET %s HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n" % path).encode())
                answer = b""
                while True:
                    part = s.recv(65536)
                    if not part:
                        break
                    answer += part
            status = int(answer.split(b" ", 2)[1])
        except (OSError, IndexError, ValueError) as e:
            status = str(e)
        took = time.monotonic() - started
        count += 1
        slowest = max(slowest, took)
        # /healthz within 1 s; a read waits its turn on the read pool (3 s).
        if status != 200 or took > (1.0 if path == "/healthz" else 3.0):
            failed.append((path, status, round(took, 2)))
    stop = bool(select.select([sys.stdin], [], [], 0.25)[0])
print(json.dumps({"count": count, "slowest": slowest, "failed": failed}))
"""


class Probe:
    """GET /healthz and an empty read from another address, 4 times a second."""

    def __init__(self, server):
        self.proc = subprocess.Popen([sys.executable, "-c", PROBE, str(server.port)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)

    def finish(self):
        out, _ = self.proc.communicate("stop\n", timeout=30)
        result = json.loads(out)
        self.count, self.slowest = result["count"], result["slowest"]
        self.failed = [tuple(f) for f in result["failed"]]


def seed(db, beacons):
    """Beacons each heard by a station of its own, written as the server keeps them."""
    con = sqlite3.connect(db, timeout=30)
    with con:
        rows = []
        for n in range(beacons):
            frame = bytearray(140)
            frame[24:28] = (1700000000 + n).to_bytes(4, "big")
            frame[100:104] = n.to_bytes(4, "big")
            rows.append((n + 1000000, bytes(frame), 1700000000 + n, 1700000000000 + n * 1000))
        con.executemany("INSERT INTO beacons (id, frame, onboard_time, earliest_ms) VALUES (?, ?, ?, ?)", rows)
        con.executemany("INSERT INTO sightings (beacon_id, station, reception_ms) VALUES (?, ?, ?)",
                        ((r[0], "N0S%06d" % r[0], r[3]) for r in rows))
    con.execute("PRAGMA wal_checkpoint(TRUNCATE)")  # the seed's own log is not the server's
    con.close()


def poster(server, source, stop, answered):
    """Distinct posts on one keep-alive connection as fast as answered."""
    s, n, tag = connect(server.port, source, 10), 0, int(source.split(".")[-1])
    try:
        while not stop.is_set():
            n += 1
            frame = FRAME[:200] + "%08X%08X" % (tag, n) + FRAME[216:]
            body = ("source=N0POST&timestamp=2024-01-01T00:00:00Z&frame=" + frame).encode()
            s.sendall(b"POST /api/telemetry/ HTTP/1.1\r\nHost: t\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
            got = b""
            while b"\r\n\r\n" not in got or not got.endswith(b"\n"):
                part = s.recv(4096)
                if not part:
                    return
                got += part
            if status_of(got) in (200, 201):
                answered.append(frame)
    except OSError:
        pass
    finally:
        s.close()


def slow_reader(port, source, stop, path="/api/records.jsonl"):
    try:
        s = connect(port, source, 30)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        s.sendall(b"GET %s HTTP/1.1\r\nHost: t\r\n\r\n" % path.encode())
        while not stop.wait(5):
            if not s.recv(16384):
                break
        s.close()
    except OSError:
        pass


def malformed(server):
    """Each framing fault answered with its status before the close."""
    big = b"x" * 70000
    cases = [
        (b"GET /healthz HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n", 400, "duplicate Content-Length"),
        (b"POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", 400, "two lengths"),
        (b"POST / HTTP/1.1\r\nHost: t\r\nContent-Length: +5\r\n\r\nhello", 400, "signed Content-Length"),
        (b"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", 400, "bad chunk size"),
        # RFC 9112 lets a server read an obs-fold as a space, which the parser does.
        (b"GET /healthz HTTP/1.1\r\nHost: t\r\nX-A: a\r\n b\r\n\r\n", 200, "obs-fold"),
        (b"GET /healthz HTTP/1.1\r\nHost: t\r\nNoColon\r\n\r\n", 400, "a field without a colon"),
        (b"GET /healthz\r\n\r\n", 400, "HTTP/0.9"),
        (b"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\nContent-Length: 5\r\n\r\nhello", 400, "gzip with a length"),
        (b"POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, "length then chunked"),
        (b"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501, "gzip, chunked"),
        (b"GET /healthz HTTP/1.1\r\n\r\n", 400, "no Host"),
        (b"GET /healthz HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, "two Hosts"),
        (b"GET /healthz HTTP/1.1\r\nHost: t\r\nX-Big: " + b"y" * 9000 + b"\r\n\r\n", 431, "headers over 8 KiB"),
        (b"POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 70000\r\n\r\n" + big, 413, "body over 64 KiB"),
        (b"BREW /healthz HTTP/1.1\r\nHost: t\r\n\r\n", 501, "an unknown method"),
        (b"GET /healthz HTTP/3.0\r\nHost: t\r\n\r\n", 400, "HTTP/3.0"),
        (b"GET http://127.0.0.1/healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200, "an absolute-form target"),
        (b"GET /healthz HTTP/1.0\r\n\r\n", 200, "HTTP/1.0 without Host"),
    ]
    for data, status, what in cases:
        answer = exchange(server.port, data)
        check(status_of(answer) == status, "%s: %r" % (what, answer[:80]))
    status, head, body = request(server.port, "HEAD", "/api/records.jsonl")
    check(status == 200 and body == b"", "HEAD of a read: %s, %d bytes of body" % (status, len(body)))
    status, head, body = request(server.port, "HEAD", "/healthz")
    check(status == 200 and "Content-Length: 3" in head and body == b"", "HEAD /healthz: %r %r" % (head, body))
    print("malformed requests: %d cases answered with their statuses" % (len(cases) + 2), flush=True)


def times_and_csv(server):
    for stamp in ("1970-01-01T00:00:00Z", "2100-01-01T00:00:00Z"):
        status, _, body = request(server.port, "POST", "/api/telemetry/",
                                  ("source=N0CALL&timestamp=%s&frame=%s" % (stamp, FRAME)).encode())
        check(status == 400 and b"set the station's clock" in body, "a post at %s: %s %r" % (stamp, status, body))
    frame = FRAME[:2] + "01" + FRAME[4:]
    body = "source=%3D1%2B2&timestamp=2024-01-01T00:00:00Z&frame=" + frame
    check(request(server.port, "POST", "/api/telemetry/", body.encode())[0] == 201, "a post from '=1+2'")
    status, _, body = request(server.port, "GET", "/api/records.csv?from=2024-01-01T00:00:00Z&to=2024-01-02T00:00:00Z")
    rows = list(csv.reader(io.StringIO(unchunk(body).decode())))
    check(status == 200 and len(rows) == 2 and rows[1][1] == "'=1+2", "the CSV shows '=1+2' as text: %s" % rows[1:2])
    check(rows[1][-1].startswith("'=1+2@"), "heard_by too: %s" % rows[1][-1:])


def hostile(server):
    figures = []

    def case(name, seconds, start, stop=None):
        probe = Probe(server)
        began = time.monotonic()
        state = start()
        time.sleep(seconds)
        if stop:
            stop(state)
        probe.finish()
        line = "%-36s %5.1f s  probe %3d answered, slowest %.2f s  peak RSS %5.1f MiB  WAL %5.1f MiB" % (
            name, time.monotonic() - began, probe.count, probe.slowest, server.peak_mib(), server.wal_mib())
        print(line, flush=True)
        figures.append(line)
        check(not probe.failed, "%s: probes failed %s" % (name, probe.failed[:5]))
        return state

    # 1000 idle sockets from one address: 32 kept, the rest 503 and closed.
    def idle():
        sockets = []
        for _ in range(1000):
            try:
                sockets.append(connect(server.port, "127.0.0.1", 5))
            except OSError:
                break
        return sockets

    def idle_end(sockets):
        refused = 0
        for s in sockets[-20:]:
            try:
                refused += status_of(s.recv(4096)) == 503
            except OSError:
                pass
        check(refused == 20, "connections over the limit are answered 503: %d of 20" % refused)
        for s in sockets:
            s.close()
    case("1000 idle sockets from one address", 4, idle, idle_end)

    # 300 clients trickling a request a byte a second.
    def tricklers():
        stop = threading.Event()

        def trickle():
            try:
                s = connect(server.port, "127.0.0.1", 5)
                for byte in b"POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n":
                    if stop.wait(1):
                        break
                    s.send(bytes([byte]))
                s.close()
            except OSError:
                pass
        threads = [threading.Thread(target=trickle) for _ in range(300)]
        for t in threads:
            t.start()
        return stop, threads

    def tricklers_end(state):
        state[0].set()
        for t in state[1]:
            t.join()
    case("300 tricklers", 5, tricklers, tricklers_end)

    # 16 slow readers from 16 addresses while posts flow from 4 others.
    answered = []

    def slow():
        stop = threading.Event()
        threads = [threading.Thread(target=slow_reader, args=(server.port, "127.0.0.%d" % (10 + i), stop))
                   for i in range(16)]
        threads += [threading.Thread(target=poster, args=(server, "127.0.0.%d" % (40 + i), stop, answered))
                    for i in range(4)]
        for t in threads:
            t.start()
        return stop, threads

    def slow_end(state):
        state[0].set()
        for t in state[1]:
            t.join()
    case("16 slow readers, posts flowing", 12, slow, slow_end)
    print("  %d posts answered meanwhile" % len(answered), flush=True)
    check(len(answered) > 1000, "posts flow beside slow readers: %d" % len(answered))

    # 8 reads of /api/stations at once over 200,000 stations.
    results = []

    def stations():
        def read(source):
            # Counted once the case is over: the probe's timing is not this client's parsing.
            results.append(request(server.port, "GET", "/api/stations", source=source, timeout=30))
        threads = [threading.Thread(target=read, args=("127.0.0.%d" % (60 + i % 2),)) for i in range(8)]
        for t in threads:
            t.start()
        return threads

    def stations_end(threads):
        for t in threads:
            t.join()
    case("8 reads of 200,000 stations", 1, stations, stations_end)
    results = [(status, unchunk(body).count(b'"callsign"')) for status, _, body in results]
    check(len(results) == 8 and all(r == results[0] for r in results) and results[0][0] == 200 and
          results[0][1] > 200000, "every station read whole: %s" % results)
    # AddressSanitizer's shadow and quarantine make the figure meaningless there.
    if not os.environ.get("VELKAR_SANITIZED"):
        check(server.peak_mib() < 128, "peak RSS %.1f MiB" % server.peak_mib())
    check(server.wal_mib() < 64, "WAL %.1f MiB" % server.wal_mib())
    return answered


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
    folder = tempfile.mkdtemp(prefix="velkar-hostile-")
    server = Server(folder)
    try:
        malformed(server)
        times_and_csv(server)
        seed(server.db, 200000)
        answered = hostile(server)

        # SIGTERM with slow readers, idle sockets and a post stream: out within 10 s.
        stop = threading.Event()
        kept = []
        threads = [threading.Thread(target=slow_reader, args=(server.port, "127.0.0.%d" % (10 + i), stop))
                   for i in range(4)]
        threads.append(threading.Thread(target=poster, args=(server, "127.0.0.50", stop, kept)))
        for t in threads:
            t.start()
        idle = [connect(server.port, "127.0.0.3") for _ in range(5)]
        time.sleep(1)
        started = time.monotonic()
        server.proc.send_signal(signal.SIGTERM)
        try:
            code = server.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            code = None
        took = time.monotonic() - started
        stop.set()
        for t in threads:
            t.join()
        for s in idle:
            s.close()
        print("SIGTERM with 4 slow readers, 5 idle sockets and posts flowing: ended in %.1f s" % took, flush=True)
        check(code == 0 and took < 10, "SIGTERM ends the server within 10 s: %s after %.1f s" % (code, took))
        con = sqlite3.connect(server.db)
        stored = {row[0].hex().upper() for row in con.execute("SELECT frame FROM beacons")}
        con.close()
        check(set(answered + kept) <= stored, "every answered post kept: %d missing" % len(set(answered + kept) - stored))
    finally:
        if server.proc.poll() is None:
            server.proc.kill()
            server.proc.wait()
        server.log.seek(0)
        log = server.log.read()
        check(log.count("\n") < 200, "the log stays short: %d lines" % log.count("\n"))
        print(log[-1500:])
    print("%d failures" % len(failures))
    return 1 if failures else 0


sys.exit(main())
