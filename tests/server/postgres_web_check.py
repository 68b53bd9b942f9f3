#!/usr/bin/python3
"""Two servers on one private PostgreSQL: a post to one reaches the other's
event stream within 1 s (LISTEN/NOTIFY), each judges it against the limits,
and the decoded view read with psql equals /api/records.jsonl.

postgres_web_check.py SERVER EXPORTER KISS_LOG. Exits 77 without PostgreSQL 15.
"""
import concurrent.futures
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import postgres_check as pg  # noqa: E402

SERVER, EXPORTER, LOG = sys.argv[1:4]
failures = []


def check(condition, what):
    print(("ok:   " if condition else "FAIL: ") + what, flush=True)
    if not condition:
        failures.append(what)


def iso(ms):
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(ms // 1000)) + ".%03dZ" % (ms % 1000)


def get(port, path):
    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=10) as r:
        return r.read().decode()


def post(port, station, ms, frame):
    body = urllib.parse.urlencode({"source": station, "timestamp": iso(ms), "frame": frame}).encode()
    req = urllib.request.Request("http://127.0.0.1:%d/api/telemetry/" % port, body,
                                 {"Content-Type": "application/x-www-form-urlencoded"})
    with urllib.request.urlopen(req, timeout=10) as r:
        return r.status


def psql(folder, sql):
    """One statement's rows, unaligned, through psql on the test's socket."""
    return subprocess.run([f"{pg.PG_BIN}/psql", "-X", "-At", "-v", "ON_ERROR_STOP=1", "-h", folder, "-p", "5432",
                           "-U", "velkar", "-d", "postgres", "-c", sql],
                          capture_output=True, text=True, check=True).stdout.strip()


def server(url, folder, name, limits):
    port = pg.free_port()
    log = open(os.path.join(folder, name + ".log"), "wb")
    process = subprocess.Popen([SERVER, "--listen", "127.0.0.1:%d" % port, "--db", url, "--rate-limit", "0",
                                "--limits", limits], stdout=log, stderr=log)
    pg.started.append(process)
    for _ in range(200):
        try:
            get(port, "/healthz")
            return port
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("velkar-server did not start")


def main():
    missing = [p for p in ("initdb", "postgres", "pg_isready", "psql") if not os.access(f"{pg.PG_BIN}/{p}", os.X_OK)]
    if missing:
        print("SKIP: PostgreSQL 15 is not installed")
        return 77
    folder = tempfile.mkdtemp(prefix="velkar-pg-web-")
    try:
        run(folder)
    finally:
        for process in reversed(pg.started):
            pg.stop(process, signal.SIGINT if process is pg.started[0] else signal.SIGTERM)
        shutil.rmtree(folder, ignore_errors=True)
    print("all passed" if not failures else "%d failed" % len(failures))
    return 1 if failures else 0


def run(folder):
    frames = [line.split("|")[1] for line in
              subprocess.run([EXPORTER, "--frames", "-", LOG], capture_output=True, text=True, check=True).stdout.split()]
    limits = os.path.join(folder, "limits.ini")
    with open(limits, "w") as f:
        f.write("[Batt Volt]\nred_high = 1.0\n")
    pg.start_postgres(folder)
    url = f"postgresql:///postgres?host={urllib.parse.quote(folder)}&port=5432&user=velkar"
    a = server(url, folder, "a", limits)
    b = server(url, folder, "b", limits)
    base = int(time.time() * 1000) - 3600 * 1000
    for i, frame in enumerate(frames[:10]):
        post(a if i % 2 else b, "N0CALL", base + i * 10000, frame)

    # b's event stream hears of a post to a.
    s = socket.create_connection(("127.0.0.1", b))
    s.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    s.settimeout(0.1)
    received = b""
    time.sleep(0.3)
    try:
        while True:
            piece = s.recv(65536)
            if not piece:
                break
            received += piece
    except socket.timeout:
        pass
    posted = time.monotonic()
    target = iso(base + 200000).encode()
    post(a, "N1CALL", base + 200000, frames[10])
    seen = False
    while time.monotonic() - posted < 3 and not seen:
        try:
            piece = s.recv(65536)
            if not piece:
                break
            received += piece
        except socket.timeout:
            pass
        seen = b'"reception_utc":"' + target in received
    delay = time.monotonic() - posted
    s.close()
    check(seen and delay < 1.0, "a post to one server reaches the other's dashboards within 1 s (%.3f s)" % delay)

    for port in (a, b):
        active = json.loads(get(port, "/api/alarms?active=1"))["active"]
        check(len(active) == 1 and active[0]["channel"] == "Batt Volt" and
              active[0]["reception_utc"] == iso(base),
              "server %d shows the one alarm, opened by the first beacon beyond the limit" % port)

    jsonl = [json.loads(line) for line in get(a, "/api/records.jsonl").splitlines()]
    out = psql(folder, "SELECT row_to_json(d) FROM decoded d ORDER BY d.onboard_time, d.earliest_ms").splitlines()
    rows = [json.loads(line) for line in out]
    lead = ("beacon_id", "received", "earliest_ms", "onboard_time")
    same = len(rows) == len(jsonl) == 11 and all(
        [v for k, v in r.items() if k not in lead] == list(j["channels"].values()) and r["earliest_ms"] ==
        int(time.mktime(time.strptime(j["reception_utc"][:19], "%Y-%m-%dT%H:%M:%S")) - time.timezone) * 1000 +
        int(j["reception_utc"][20:23]) for r, j in zip(rows, jsonl))
    check(same, "psql on the decoded view gives /api/records.jsonl's values (%d rows)" % len(rows))

    # The first beacon heard earlier by another station: it moves, its buckets are marked, and a
    # trend read from buckets starts at its new reception.
    check(post(b, "N2CALL", base - 5000, frames[0]) in (200, 201, 204), "a beacon heard earlier is stored")
    marked = psql(folder, "SELECT count(*) FROM trend_buckets WHERE moved = 1")
    trend = json.loads(get(a, "/api/trends?channels=44&from=%s&to=%s&width=10" % (iso(base - 43200000),
                                                                                  iso(base + 43200000))))
    check(marked == "4" and trend["bucket_ms"] > 0 and trend["series"][0][0] == base - 5000,
          "its buckets are marked moved (%s) and the trend starts at it (%s)" % (marked, trend["series"][0][:2]))

    # The database drops every connection: a trend whose first read is of buckets (its range on
    # bucket edges, so no rows around them) makes its connection again and answers the same.
    wide = 30720000
    start = (base // wide - 1) * wide
    path = "/api/trends?channels=44&from=%s&to=%s&width=10" % (iso(start), iso(start + 10 * wide))

    def answer(_):
        try:
            return get(a, path)
        except urllib.error.HTTPError as e:
            return "HTTP %d" % e.code
    with concurrent.futures.ThreadPoolExecutor(8) as pool:  # every read thread with a connection
        before = set(pool.map(answer, range(16)))
        psql(folder, "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                     "WHERE pid <> pg_backend_pid() AND backend_type = 'client backend'")
        after = set(pool.map(answer, range(16)))
    check(len(before) == 1 and after == before and '"bucket_ms":%d' % wide in next(iter(before)),
          "a trend read from buckets after the database dropped its connection (%s)"
          % sorted(a[:40] for a in after))

    # Each bucket carries every channel's value at its first and last beacon, kept by the triggers;
    # filled afresh from the rows (a server on an archive without them), the buckets no beacon
    # moved out of are the same.
    columns = [c for c in psql(folder, "SELECT string_agg(column_name, ' ' ORDER BY ordinal_position) FROM "
                               "information_schema.columns WHERE table_name = 'beacon_values'").split()
               if c != "beacon_id"]
    differ = " OR ".join("t.fv%d IS DISTINCT FROM f.%s OR t.lv%d IS DISTINCT FROM l.%s" % (i, c, i, c)
                         for i, c in enumerate(columns))
    wrong = psql(folder, "SELECT count(*) FROM trend_buckets t JOIN beacon_values f ON f.beacon_id = t.first_id "
                 "JOIN beacon_values l ON l.beacon_id = t.last_id WHERE " + differ)
    check(len(columns) == 60 and wrong == "0", "every bucket's first and last values are its beacons' (%s wrong)" % wrong)
    psql(folder, "CREATE TABLE kept AS SELECT * FROM trend_buckets WHERE moved = 0")
    for process in pg.started[1:]:
        pg.stop(process, signal.SIGTERM)
    del pg.started[1:]
    psql(folder, "DELETE FROM aggregates_state")
    server(url, folder, "c", limits)
    kept = psql(folder, "SELECT count(*) FROM kept")
    differing = psql(folder, "SELECT count(*) FROM (SELECT * FROM kept EXCEPT SELECT * FROM trend_buckets) d")
    check(kept != "0" and differing == "0",
          "the buckets filled from the rows equal those the triggers kept (%s kept, %s differ)" % (kept, differing))


if __name__ == "__main__":
    sys.exit(main())
