#!/usr/bin/env python3
"""velkar-server as stations and tools use it, on 127.0.0.1.

server_check.py SERVER EXPORTER KISS_LOG
"""
import http.client
import os
import random
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

SERVER, EXPORTER, LOG = sys.argv[1:4]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, folder, *args, db=None):
        self.port = free_port()
        self.db = db or os.path.join(folder, "archive.sqlite")
        self.log = open(os.path.join(folder, "server-%d.log" % self.port), "w+")
        self.proc = subprocess.Popen([SERVER, "--listen", "127.0.0.1:%d" % self.port, "--db", self.db, *args],
                                     stderr=self.log)
        for _ in range(100):
            try:
                if self.get("/healthz")[0] == 200:
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("the server did not start")

    def connection(self):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=15)

    def post(self, fields, conn=None, headers=None):
        own = conn is None
        conn = conn or self.connection()
        body = urllib.parse.urlencode(fields) if isinstance(fields, dict) else fields
        conn.request("POST", "/api/telemetry/", body,
                     {"Content-Type": "application/x-www-form-urlencoded", **(headers or {})})
        r = conn.getresponse()
        answer = (r.status, r.read().decode(), r.getheader("Retry-After"))
        if own:
            conn.close()
        return answer

    def get(self, path, headers=None):
        conn = self.connection()
        conn.request("GET", path, headers=headers or {})
        r = conn.getresponse()
        answer = (r.status, r.read().decode())
        conn.close()
        return answer

    def stop(self, sig=signal.SIGTERM):
        self.proc.send_signal(sig)
        return self.proc.wait(timeout=20)

    def logged(self):
        self.log.seek(0)
        return self.log.read()


def frames_of(log):
    out = subprocess.run([EXPORTER, "--frames", "-", log], capture_output=True, text=True, check=True).stdout
    return [line.split("|")[1] for line in out.splitlines()]


def iso(ms):
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(ms // 1000)) + ".%03dZ" % (ms % 1000)


def main():
    folder = tempfile.mkdtemp(prefix="velkar-server-check-")
    frames = frames_of(LOG)
    check(len(frames) >= 30, "the example log gives 30 frames")
    base = 1700000000000

    # Bad input: each answered with its status and a one-line reason.
    s = Server(folder, "--norad", "99999", "--rate-limit", "0")
    good = {"noradID": "99999", "source": "N1CALL", "timestamp": iso(base), "frame": frames[0]}
    cases = [
        ({k: v for k, v in good.items() if k != "source"}, 400, "missing field: source"),
        ({k: v for k, v in good.items() if k != "timestamp"}, 400, "missing field: timestamp"),
        ({k: v for k, v in good.items() if k != "frame"}, 400, "missing field: frame"),
        ({**good, "frame": frames[0][:-1]}, 400, "frame: odd number of hex digits"),
        ({**good, "frame": "zz" + frames[0][2:]}, 400, "frame: not hex digits"),
        ({**good, "frame": frames[0][:120]}, 400, "frame is 60 bytes, not 140"),
        ({**good, "timestamp": "2022-13-10T10:56:02Z"}, 400, "bad timestamp"),
        ({**good, "noradID": "12345"}, 400, "noradID 12345 is not this server's satellite (99999)"),
        ({**good, "latitude": "north"}, 400, "bad latitude"),
        ("source=x&frame=" + "A" * 70000, 413, "body over 64 KiB"),
        (good, 201, "stored"),
        ({**good, "timestamp": "2023-11-14T22:13:20+01:00"}, 200, "already stored"),
        ({k: v for k, v in good.items() if k != "noradID"} | {"source": "Q1XYZ", "locator": "JO70"}, 201, "stored"),
    ]
    for fields, status, reason in cases:
        got = s.post(fields)
        check(got[0] == status and got[1].strip() == reason, "post %s: %s" % (str(fields)[:60], got[:2]))
    check(s.get("/api/records.jsonl?from=nonsense")[0] == 400, "a bad from is refused")
    stations = s.get("/api/stations")[1]
    check('"callsign":"Q1XYZ","locator":"JO70","beacons":1' in stations, "stations: " + stations)
    metrics = s.get("/metrics")[1]
    check('velkar_posts_total{outcome="rejected"} 9' in metrics and "velkar_beacons 1" in metrics, metrics[:400])
    check(s.stop() == 0, "SIGTERM ends the server with 0")
    # Refusals are logged once per kind and address, then counted.
    logged = s.logged()
    check("could not" not in logged and logged.count("400 from 127.0.0.1: missing field: source") == 1 and
          "8 more 400 from 127.0.0.1" in logged and logged.count("413 from 127.0.0.1") == 1, logged)

    # A token for posts, and for reads with --private; the limit per address.
    token = os.path.join(folder, "token")
    with open(token, "w") as f:
        f.write("s3cret-token\n")
    os.chmod(token, 0o600)
    s = Server(folder, "--token-file", token, "--private", "--rate-limit", "1", db=os.path.join(folder, "t.sqlite"))
    check(s.post(good)[0] == 401, "a post without the token is refused")
    check(s.post(good, headers={"Authorization": "Token wrong"})[0] == 401, "a wrong token is refused")
    check(s.get("/api/frames")[0] == 401, "a private read needs the token")
    # The limit comes before the token check: the two refused posts took
    # two of the burst of 4.
    answers = [s.post(good, headers={"Authorization": "Token s3cret-token"}) for _ in range(4)]
    check([a[0] for a in answers[:2]] == [201, 200], "the rest of a burst of 4 passes: %s" % answers)
    check(answers[3][0] == 429 and answers[3][2] == "1", "then 429 with Retry-After: %s" % (answers[3],))
    reads = s.get("/api/frames", {"Authorization": "Token s3cret-token"})
    check(reads[0] == 200 and reads[1].startswith(iso(base)), "a private read with the token: %s" % (reads,))
    s.stop()
    check("s3cret" not in s.logged(), "the token is never logged")

    # Three stations, overlapping passes, posted concurrently in random order:
    # the records of the exporter's merge over the same frames.
    s = Server(folder, "--rate-limit", "0", db=os.path.join(folder, "m.sqlite"))
    heard = {"A": range(0, 20), "B": range(10, 30), "C": range(5, 25)}
    offset = {"A": 250, "B": 100, "C": 400}
    posts, files = [], []
    # Beacons that share another's on-board time but not its bytes: two
    # conflicts, one of three beacons.
    other = {"B": {12: "01", 13: "02"}, "C": {12: "03"}}
    for station, which in heard.items():
        lines = []
        for i in which:
            ms = base + i * 10000 + offset[station]
            copies = [frames[i]]
            if i in other.get(station, {}):
                copies.append(frames[i][:200] + other[station][i] + frames[i][202:])
            for frame in copies:
                posts.append({"source": station, "timestamp": iso(ms), "frame": frame})
                lines.append("%s|%s\n" % (iso(ms), frame))
        path = os.path.join(folder, station)
        with open(path, "w") as f:
            f.writelines(lines)
        files.append(path)
    random.seed(7)
    random.shuffle(posts)
    answers = []

    def poster(part):
        conn = s.connection()
        for p in part:
            answers.append(s.post(p, conn)[0])
        conn.close()

    threads = [threading.Thread(target=poster, args=(posts[k::6],)) for k in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    check(sorted(answers) == [201] * len(posts), "every post stored once: %s" % answers)
    served = s.get("/api/records.jsonl")[1]
    merged = subprocess.run([EXPORTER, "--merge", "--jsonl", "-", *files], capture_output=True, text=True).stdout
    check(served == merged, "the server's records are the merge's:\n%s\n---\n%s" % (served[:600], merged[:600]))
    check(served.count("\n") == 33 and '"heard_by": 3' in served, "33 records, some heard by 3")
    check(served.count('"conflict": true') == 5, "two conflicts of 2 and 3 beacons")
    frames_back = s.get("/api/frames?from=" + urllib.parse.quote(iso(base + 100000)) + "&to=" +
                        urllib.parse.quote(iso(base + 200000)))[1]
    check(frames_back.count("\n") == 13, "a range gives its records: %d" % frames_back.count("\n"))
    csv = s.get("/api/records.csv")[1]
    check(csv.startswith("record,source,") and csv.count("\r\n") == 34, "analysis CSV")

    # A client that trickles its request is cut off; others are served.
    trickler = socket.create_connection(("127.0.0.1", s.port))
    started = time.monotonic()
    closed_after = None
    request = b"POST /api/telemetry/ HTTP/1.1\r\nHost: x\r\nContent-Length: 500\r\n\r\n" + b"a" * 500
    for byte in request:
        try:
            trickler.send(bytes([byte]))
            trickler.settimeout(1.0)
            if trickler.recv(1) == b"":
                closed_after = time.monotonic() - started
                break
        except socket.timeout:
            pass
        except OSError:
            closed_after = time.monotonic() - started
            break
        check(s.get("/healthz")[0] == 200, "others are served meanwhile")
        if time.monotonic() - started > 20:
            break
    check(closed_after is not None and 9 <= closed_after <= 13, "trickler cut off after %s s" % closed_after)
    print("a trickling client was cut off after %.1f s" % (closed_after or -1))
    s.stop()

    # Every answered post survives kill -9 and a restart.
    db = os.path.join(folder, "k.sqlite")
    s = Server(folder, "--rate-limit", "0", db=db)
    answered = []

    def steady():
        conn = s.connection()
        for n in range(100000):
            fields = {"source": "K%d" % (n % 7), "timestamp": iso(base + n), "frame": frames[n % 30]}
            try:
                if s.post(fields, conn)[0] in (200, 201):
                    answered.append((fields["source"], fields["frame"]))
            except OSError:
                return

    t = threading.Thread(target=steady)
    t.start()
    time.sleep(1.0)
    s.proc.kill()
    s.proc.wait()
    t.join()
    s = Server(folder, "--rate-limit", "0", db=db)
    stored = set()
    for line in s.get("/api/telemetry.jsonl")[1].splitlines():
        fields = line.split('"')
        stored.add((fields[11], fields[3]))
    print("%d posts answered before kill -9, %d distinct, all stored: %s" %
          (len(answered), len(set(answered)), set(answered) <= stored))
    check(len(answered) > 7 and set(answered) <= stored,
          "%d answered, %d missing after kill -9" % (len(answered), len(set(answered) - stored)))
    s.stop()

    print("%d failures" % len(failures))
    return 1 if failures else 0


sys.exit(main())
