#!/usr/bin/python3
"""The pages' figures with many beacons archived, each measured in one run.

  web_bench.py BUILD_BIN pages  [--count N] [--postgres]
      Fills an archive (velkar_web_fill), starts velkar-server on it, then
      - first paint: 20 loads of / in headless chromium; p95 of the time
        from navigation to the Now view drawn with the newest beacon (and of
        the first contentful paint), and of the Stations and Passes views;
      - trends: /api/trends of 8 channels over the whole range and over a
        narrow range of about 1000 beacons (width 1200), median of 10 each,
        and their ratio.
  web_bench.py BUILD_BIN streams [--clients 200]
      200 open event streams (a small asyncio client in a process of its
      own, four per loopback address); posts/s of one posting client
      without them and with them,
      the time until a post reached every stream, and the server's RSS.
"""
import argparse
import asyncio
import http.client
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def iso(ms):
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(ms // 1000)) + ".%03dZ" % (ms % 1000)


def p95(values):
    ordered = sorted(values)
    return ordered[max(0, int(round(0.95 * len(ordered))) - 1)]


class Server:
    def __init__(self, binary, db, folder):
        self.port = free_port()
        self.log = open(os.path.join(folder, "server-%d.log" % self.port), "w+")
        started = time.monotonic()
        self.proc = subprocess.Popen([binary, "--listen", "127.0.0.1:%d" % self.port, "--db", db,
                                      "--rate-limit", "0"], stderr=self.log)
        while True:
            try:
                if self.get("/healthz")[0] == 200:
                    break
            except OSError:
                if self.proc.poll() is not None:
                    raise RuntimeError("velkar-server ended: " + self.logged())
                time.sleep(0.1)
        self.start_s = time.monotonic() - started
        self.origin = "http://127.0.0.1:%d" % self.port

    def get(self, path):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=600)
        conn.request("GET", path)
        r = conn.getresponse()
        body = r.read()
        conn.close()
        return r.status, body

    def rss_kib(self):
        fields = {}
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
        return int(fields["VmRSS"].split()[0]), int(fields["VmHWM"].split()[0])

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=60)

    def logged(self):
        self.log.seek(0)
        return self.log.read()


def browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=1280,800"):
        options.add_argument(arg)
    return webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)


def mark_time(driver, url, mark, timeout=30):
    """Loads url in a tab of its own, closed after: the page's event stream
    ends with it (the browser holds six connections a server at most)."""
    home = driver.current_window_handle
    driver.switch_to.new_window("tab")
    try:
        driver.get(url)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            got = driver.execute_script(
                "const m = performance.getEntriesByName(arguments[0]);"
                "const p = performance.getEntriesByName('first-contentful-paint');"
                "return m.length ? [m[0].startTime, p.length ? p[0].startTime : null] : null;", mark)
            if got:
                return got
            time.sleep(0.01)
        raise RuntimeError("%s was never drawn at %s" % (mark, url))
    finally:
        driver.close()
        driver.switch_to.window(home)


def pages(args):
    folder = tempfile.mkdtemp(prefix="velkar-web-bench-")
    pg_started = False
    try:
        if args.postgres:
            sys.path.insert(0, os.path.join(HERE, "..", "tests", "server"))
            import postgres_check as pg
            pg.start_postgres(folder)
            pg_started = True
            db = f"postgresql:///postgres?host={urllib.parse.quote(folder)}&port=5432&user=velkar"
        else:
            db = os.path.join(folder, "archive.sqlite")
        if args.db:
            db = args.db
        t = time.monotonic()
        first, last = map(int, subprocess.run([os.path.join(args.bin, "velkar_web_fill"), db, str(args.count)]
                                              + (["--range-only"] if args.db else
                                                 ["--without-values"] if args.without_values else []),
                                              check=True, capture_output=True, text=True).stdout.split())
        print("filled %d beacons in %.1f s" % (args.count, time.monotonic() - t), flush=True)
        server = Server(os.path.join(args.bin, "velkar-server"), db, folder)
        print("server started (%saggregates filled once) in %.1f s"
              % ("decoded values and " if args.without_values else "", server.start_s), flush=True)
        try:
            trends(server, first, last)
            driver = browser()
            try:
                for view, mark in (("", "velkar-now"), ("#stations", "velkar-stations"), ("#passes", "velkar-passes")):
                    drawn, fcp = [], []
                    mark_time(driver, server.origin + "/" + view, mark)  # warm
                    for _ in range(args.loads):
                        d, f = mark_time(driver, server.origin + "/" + view, mark)
                        drawn.append(d)
                        fcp.append(f or 0)
                    print("%-10s drawn p95 %.0f ms (median %.0f), first contentful paint p95 %.0f ms, %d loads"
                          % (view or "#now", p95(drawn), statistics.median(drawn), p95(fcp), args.loads), flush=True)
            finally:
                driver.quit()
            print("server RSS %d KiB (peak %d KiB)" % server.rss_kib())
        finally:
            server.stop()
    finally:
        if pg_started:
            for process in reversed(pg.started):
                pg.stop(process, signal.SIGINT)
        shutil.rmtree(folder, ignore_errors=True)


def trends(server, first, last):
    channels = "0,1,2,3,44,45,46,47"
    narrow_to = first + 7 * 100 * 60000 - 1  # seven passes of 144 beacons
    cases = [("wide", first, last + 1), ("narrow", first, narrow_to)]
    times = {}
    for name, a, b in cases:
        path = "/api/trends?channels=%s&from=%s&to=%s&width=1200" % (channels, iso(a), iso(b))
        server.get(path)  # warm
        taken = []
        for _ in range(10):
            t = time.monotonic()
            status, body = server.get(path)
            taken.append((time.monotonic() - t) * 1000)
            assert status == 200, body[:200]
        import json
        answer = json.loads(body)
        times[name] = statistics.median(taken)
        points = sum(len(s) // 2 for s in answer["series"])
        print("trends %-6s %7d beacons, %5d points, bucket %s ms: median %.1f ms (max %.1f), %d bytes"
              % (name, answer["beacons"], points, answer["bucket_ms"], times[name], max(taken), len(body)),
              flush=True)
    print("trends wide / narrow = %.2f" % (times["wide"] / times["narrow"]), flush=True)


# --- 200 open dashboards ----------------------------------------------------

FRAME = None


def frame_hex(i):
    base = bytearray(range(140))
    base[136:140] = i.to_bytes(4, "big")
    return base.hex()


def poster(port, seconds, start_ms, out, stop_at=None):
    """Posts one beacon after another on one connection; the count in out."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    end = time.monotonic() + seconds
    n = 0
    while time.monotonic() < end:
        ms = start_ms + n * 1000
        body = urllib.parse.urlencode({"source": "N0CALL", "timestamp": iso(ms), "frame": frame_hex(start_ms // 1000 + n)})
        conn.request("POST", "/api/telemetry/", body, {"Content-Type": "application/x-www-form-urlencoded"})
        r = conn.getresponse()
        r.read()
        if r.status not in (200, 201, 204):
            raise RuntimeError("post answered %d" % r.status)
        n += 1
    out.append(n / seconds)


async def stream_client(port, index, seen, ready, clients, reached):
    host = "127.0.0.%d" % (2 + index // 4)
    reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(host, 0))
    writer.write(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    await writer.drain()
    ready.add(index)
    buffer = b""
    while True:
        piece = await reader.read(65536)
        if not piece:
            break
        now = time.monotonic()
        buffer += piece
        while b"\n\n" in buffer:
            block, buffer = buffer.split(b"\n\n", 1)
            if b"event: now" in block:
                at = block.find(b'"reception_ms":')
                if at >= 0:
                    ms = int(block[at + 15:].split(b",", 1)[0].split(b"}", 1)[0])
                    times = seen.setdefault(ms, [])
                    times.append(now)
                    if len(times) == clients:
                        reached(ms, max(times))


def stream_clients(port, clients, conn):
    """The streams' own process (so that they never take the posting
    client's interpreter lock): "ready" once all are open, then (ms, when)
    once every stream has a post; ("last", ms, streams) when asked."""
    loop = asyncio.new_event_loop()
    seen, ready = {}, set()
    tasks = [loop.create_task(stream_client(port, i, seen, ready, clients, lambda ms, t: conn.send((ms, t))))
             for i in range(clients)]

    async def watch():
        while len(ready) < clients:
            await asyncio.sleep(0.05)
        conn.send("ready")
        while True:
            if await loop.run_in_executor(None, conn.poll, 0.2):
                conn.recv()
                newest = max(seen) if seen else None
                conn.send(("last", newest, len(seen.get(newest, []))))
                break
        for task in tasks:
            task.cancel()
    loop.run_until_complete(watch())


def streams(args):
    import multiprocessing
    folder = tempfile.mkdtemp(prefix="velkar-web-streams-")
    try:
        server = Server(os.path.join(args.bin, "velkar-server"), os.path.join(folder, "archive.sqlite"), folder)
        base = int(time.time() * 1000) - 2 * 86400 * 1000
        try:
            poster(server.port, 2, base - 3_000_000, [])  # warm up
            # Posts/s alone.
            alone = []
            poster(server.port, args.seconds, base, alone)
            print("posts/s without streams: %.1f" % alone[0], flush=True)
            mine, theirs = multiprocessing.Pipe()
            clients = multiprocessing.Process(target=stream_clients, args=(server.port, args.clients, theirs), daemon=True)
            clients.start()
            reached = {}
            while True:  # the newest beacon, sent to every stream as it opens, may come first
                message = mine.recv()
                if message == "ready":
                    break
                reached[message[0]] = message[1]
            time.sleep(1.0)

            def take(wait):
                while mine.poll(wait):
                    message = mine.recv()
                    reached[message[0]] = message[1]
                    wait = 0
            # Latency: a post every half second, timed until every stream has it.
            latencies = []
            for k in range(10):
                ms = base + 30_000_000 + k * 1000  # after every post before: the newest
                body = urllib.parse.urlencode({"source": "N1CALL", "timestamp": iso(ms), "frame": frame_hex(900000 + k)})
                conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
                t = time.monotonic()
                conn.request("POST", "/api/telemetry/", body, {"Content-Type": "application/x-www-form-urlencoded"})
                conn.getresponse().read()
                conn.close()
                deadline = t + 5
                while time.monotonic() < deadline and ms not in reached:
                    take(0.005)
                latencies.append((reached[ms] - t) * 1000 if ms in reached else float("inf"))
                time.sleep(0.5)
            print("a post reached all %d streams: max %.0f ms, median %.0f ms (10 posts)"
                  % (args.clients, max(latencies), statistics.median(latencies)), flush=True)
            loaded = []
            rss = []
            sampler_stop = threading.Event()

            def sample():
                while not sampler_stop.is_set():
                    rss.append(server.rss_kib()[0])
                    time.sleep(0.2)
            sampler = threading.Thread(target=sample)
            sampler.start()
            poster(server.port, args.seconds, base + 40_000_000, loaded)
            sampler_stop.set()
            sampler.join()
            print("posts/s with %d streams: %.1f (%.0f %% of without)" % (args.clients, loaded[0], 100 * loaded[0] / alone[0]))
            print("server RSS under load: max %d KiB (%.1f MiB), peak %d KiB" % (max(rss), max(rss) / 1024, server.rss_kib()[1]))
            time.sleep(2)
            mine.send("last")
            while True:
                message = mine.recv()
                if message[0] == "last":
                    break
            print("streams that saw the last post: %d of %d" % (message[2], args.clients))
            clients.join(timeout=10)
            if clients.is_alive():
                clients.terminate()
        finally:
            server.stop()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin")
    parser.add_argument("mode", choices=["pages", "streams"])
    parser.add_argument("--count", type=int, default=1_000_000)
    parser.add_argument("--postgres", action="store_true")
    parser.add_argument("--db", help="an archive filled before with --count beacons")
    parser.add_argument("--without-values", action="store_true",
                        help="fill as an archive made before the decoded values: the server decodes them at start")
    parser.add_argument("--loads", type=int, default=20)
    parser.add_argument("--clients", type=int, default=200)
    parser.add_argument("--seconds", type=float, default=10)
    args = parser.parse_args()
    (pages if args.mode == "pages" else streams)(args)


if __name__ == "__main__":
    main()
