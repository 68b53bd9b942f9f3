#!/usr/bin/env python3
"""An archive whose aggregates and decoded values are made once at start
equals one that kept them post by post.

Usage: fill_check.py VELKAR_SERVER

Three stations post 1,200 beacons (bytes from a few values, so that many
values tie, and some fully random) over two days
through velkar-server, in several commits, some beacons heard by two or
three stations. Then the triggers, the marker, the decoded values and both
aggregates are removed, as in an archive made before them, and the server
started again: beacon_values, station_totals and trend_buckets are the same
rows as before. SQLite always; PostgreSQL 15 where it is installed.
"""

import os
import random
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import postgres_check as pg  # noqa: E402

TABLES = {
    "beacon_values": "beacon_id",
    "station_totals": "station",
    "trend_buckets": "width, start_ms",
}
DROP_SQLITE = ("DROP TRIGGER station_totals_add; DROP TRIGGER station_totals_earlier; "
               "DROP TRIGGER trend_buckets_add; DROP TRIGGER trend_buckets_move; ")
DROP_POSTGRES = ("DROP TRIGGER station_totals_add ON sightings; DROP TRIGGER station_totals_earlier ON sightings; "
                 "DROP TRIGGER trend_buckets_add ON beacon_values; DROP TRIGGER trend_buckets_move ON beacons; ")
postgres = []  # the database this test started
EMPTIED = "DELETE FROM aggregates_state; DELETE FROM trend_buckets; DELETE FROM station_totals; DELETE FROM beacon_values;"


def posts():
    """(station, ms, frame) of every post, in the order they are sent."""
    rng = random.Random(34)
    start = (int(time.time()) - 3 * 86400) // 86400 * 86400 * 1000 + 7 * 60000 + 1234
    stations = ["N0CALL", "N1CALL", "N2CALL"]
    out = []
    for i in range(1200):
        few = i % 5 != 0
        frame = bytes(rng.choice((0x00, 0x41, 0x80, 0xC3, 0xFF)) if few else rng.randrange(256)
                      for _ in range(136)) + i.to_bytes(4, "big")
        ms = start + i * 4100 + (i // 37) * 90 * 60000  # passes with gaps, across every width
        out.append((stations[i % 3], ms, frame.hex()))
        if i % 4 == 0:  # heard later by another: never earlier, so nothing moves
            out.append((stations[(i + 1) % 3], ms + 700, frame.hex()))
        if i % 11 == 0:
            out.append((stations[(i + 2) % 3], ms + 900, frame.hex()))
    return out


def post_all(server, batch):
    client = pg.Client(server.port)
    for station, ms, frame in batch:
        status = client.post(station, ms, frame)
        if status not in (200, 201):
            pg.fail(f"a post answered {status}")


def ingest_then_refill(server_binary, db, items, dump, strip, log):
    server = pg.Server(server_binary, db, log).start().wait_ready()
    post_all(server, items)
    pg.stop(server.process, signal.SIGTERM)
    kept = dump()
    if any(len(rows) == 0 for rows in kept.values()):
        pg.fail("ingest left a table empty: %s" % {k: len(v) for k, v in kept.items()})
    strip()
    server = pg.Server(server_binary, db, log).start().wait_ready()
    pg.stop(server.process, signal.SIGTERM)
    filled = dump()
    for table in TABLES:
        if kept[table] != filled[table]:
            a, b = kept[table], filled[table]
            first = next((k for k in range(min(len(a), len(b))) if a[k] != b[k]), min(len(a), len(b)))
            pg.fail(f"{db}: {table} filled at start differs from the posts' own ({len(a)} rows, {len(b)} rows; "
                    f"first difference at row {first}:\n  {a[first] if first < len(a) else None}\n"
                    f"  {b[first] if first < len(b) else None})")
    print(f"{db.split('?')[0]}: " + ", ".join(f"{t} {len(kept[t])} rows" for t in TABLES) + " equal")


def sqlite_case(folder, server_binary, items, log):
    db = os.path.join(folder, "archive.sqlite")

    def dump():
        with sqlite3.connect(db) as c:
            return {t: c.execute(f"SELECT * FROM {t} ORDER BY {key}").fetchall() for t, key in TABLES.items()}

    def strip():
        with sqlite3.connect(db) as c:
            c.executescript(DROP_SQLITE + EMPTIED)

    ingest_then_refill(server_binary, db, items, dump, strip, log)


def postgres_case(folder, server_binary, items, log):
    postgres.append(pg.start_postgres(folder))
    url = f"postgresql:///postgres?host={urllib.parse.quote(folder)}&port=5432&user=velkar"

    def dump():
        out = {}
        for table, key in TABLES.items():
            text = subprocess.run([f"{pg.PG_BIN}/psql", "-X", "-At", "-v", "ON_ERROR_STOP=1", "-h", folder, "-p",
                                   "5432", "-U", "velkar", "-d", "postgres", "-c",
                                   f"SELECT * FROM {table} ORDER BY {key}"],
                                  check=True, capture_output=True, text=True).stdout
            out[table] = text.splitlines()
        return out

    ingest_then_refill(server_binary, url, items, dump, lambda: pg.psql(folder, DROP_POSTGRES + EMPTIED), log)


def main():
    server_binary = sys.argv[1]
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda *_: sys.exit(1))
    folder = tempfile.mkdtemp(prefix="velkar-fill-")
    pg_folder = tempfile.mkdtemp(prefix="velkar-fill-pg-")
    log = os.path.join(folder, "server.log")
    try:
        items = posts()
        sqlite_case(folder, server_binary, items, log)
        if all(os.access(f"{pg.PG_BIN}/{p}", os.X_OK) for p in ("initdb", "postgres", "pg_isready", "psql")):
            postgres_case(pg_folder, server_binary, items, log)
        else:
            print("PostgreSQL 15 is not installed: its case is skipped")
        print("ok")
        return 0
    finally:
        for process in reversed(pg.started):
            pg.stop(process, signal.SIGINT if process in postgres else signal.SIGTERM)
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(pg_folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
