#!/usr/bin/python3
"""The dashboard in a real browser (Debian's chromium, headless, through
chromium-driver and python3-selenium) against a real velkar-server.

web_check.py SERVER EXPORTER KISS_LOG SHOTS_FOLDER [DOCS_FOLDER]
Screenshots go to SHOTS_FOLDER (the build folder); with VELKAR_UPDATE_DOCS=1
in the environment they go to DOCS_FOLDER instead, to bring docs/ up to date.
Exit 77 when chromium or its driver is missing.
"""
import http.client
import json
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.parse

SERVER, EXPORTER, LOG, DOCS = sys.argv[1:5]
if os.environ.get("VELKAR_UPDATE_DOCS") == "1" and len(sys.argv) > 5:
    DOCS = sys.argv[5]
os.makedirs(DOCS, exist_ok=True)
failures = []

try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
except ImportError:
    print("SKIP: python3-selenium is missing")
    sys.exit(77)
if not shutil.which("chromium") or not shutil.which("chromedriver"):
    print("SKIP: chromium or chromedriver is missing")
    sys.exit(77)


def check(condition, what):
    print(("ok:   " if condition else "FAIL: ") + what, flush=True)
    if not condition:
        failures.append(what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def iso(ms):
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(ms // 1000)) + ".%03dZ" % (ms % 1000)


class Server:
    def __init__(self, folder, *args, db=None):
        self.port = free_port()
        self.db = db or os.path.join(folder, "archive-%d.sqlite" % self.port)
        self.log = open(os.path.join(folder, "server-%d.log" % self.port), "w+")
        self.proc = subprocess.Popen([SERVER, "--listen", "127.0.0.1:%d" % self.port, "--db", self.db,
                                      "--rate-limit", "0", *args], stderr=self.log)
        self.origin = "http://127.0.0.1:%d" % self.port
        for _ in range(200):
            try:
                if self.get("/healthz")[0] == 200:
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("the server did not start")

    def request(self, method, path, body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=15)
        conn.request(method, path, body, headers or {})
        r = conn.getresponse()
        answer = (r.status, r.read().decode(), dict(r.getheaders()))
        conn.close()
        return answer

    def get(self, path, headers=None):
        return self.request("GET", path, None, headers)

    def post(self, station, ms, frame, headers=None):
        body = urllib.parse.urlencode({"source": station, "timestamp": iso(ms), "frame": frame})
        return self.request("POST", "/api/telemetry/", body,
                            {"Content-Type": "application/x-www-form-urlencoded", **(headers or {})})[0]

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        return self.proc.wait(timeout=20)

    def logged(self):
        self.log.seek(0)
        return self.log.read()


def browser(folder, width, height):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-dev-shm-usage",
              "--hide-scrollbars", "--force-device-scale-factor=1",
              "--user-data-dir=" + tempfile.mkdtemp(prefix="profile-", dir=folder),
              "--window-size=%d,%d" % (width, height)):
        options.add_argument(a)
    options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})
    return driver


def requested_urls(driver):
    urls = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message.get("method") == "Network.requestWillBeSent":
            urls.append(message["params"]["request"]["url"])
    return urls


def wait_for(condition, seconds=5.0, step=0.02):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            value = condition()
            if value:
                return value
        except Exception:
            pass
        time.sleep(step)
    return None


def frames_of(log):
    out = subprocess.run([EXPORTER, "--frames", "-", log], capture_output=True, text=True, check=True).stdout
    return [line.split("|")[1] for line in out.splitlines()]


def tlm_of(record):
    out = subprocess.run([EXPORTER, "--tlm", str(record), "-", LOG], capture_output=True, check=True,
                         env={**os.environ, "LC_ALL": "C"}).stdout.decode("utf-8")
    return out.split("\r\n")[3:33]


def pad(text, width):
    return text + " " * max(0, width - len(text))


def grid_as_tlm(driver):
    cells = driver.find_elements(By.CSS_SELECTOR, "#now-grid .cell")
    parts = [[span.get_attribute("textContent") for span in cell.find_elements(By.TAG_NAME, "span")] for cell in cells]
    lines = []
    for i in range(0, len(parts) - 1, 2):
        (ln, lv, lu), (rn, rv, ru) = parts[i], parts[i + 1]
        lines.append(pad(ln, 20) + pad(lv, 8) + pad(lu, 10) + " |  " + pad(rn, 20) + pad(rv, 8) + pad(ru, 8))
    return lines


def drawn(driver, path):
    """Saves a screenshot and tells whether the page fits its width and is
    more than one colour."""
    driver.save_screenshot(path)
    fits = driver.execute_script("return document.documentElement.scrollWidth <= window.innerWidth")
    with open(path, "rb") as f:
        size = len(f.read())
    return fits and size > 5000


def main():
    folder = tempfile.mkdtemp(prefix="velkar-web-check-")
    frames = frames_of(LOG)
    check(len(frames) >= 30, "the example log gives 30 frames")
    # The battery voltage of each frame, to put a limit between two of them.
    probe = Server(folder)
    start = int(time.time() * 1000) - 3 * 3600 * 1000
    for i, frame in enumerate(frames):
        probe.post("N0CALL", start + i * 10000, frame)
    records = [json.loads(line) for line in probe.get("/api/records.jsonl")[1].splitlines()]
    hexes = [line.split("|")[1] for line in probe.get("/api/frames")[1].splitlines()]
    probe.stop()
    volt = {h.upper(): r["channels"]["Batt Volt"] for h, r in zip(hexes, records)}
    volts = sorted(set(volt.values()))
    check(len(volts) >= 2, "the frames carry more than one battery voltage")
    limit = (volts[-1] + volts[-2]) / 2
    high = next(i for i, f in enumerate(frames) if volt[f.upper()] > limit)
    lows = [i for i, f in enumerate(frames) if volt[f.upper()] < limit][-3:]
    low = lows[0]

    limits = os.path.join(folder, "limits.ini")
    with open(limits, "w") as f:
        f.write("[Batt Volt]\nred_high = %r\n" % limit)
    s = Server(folder, "--limits", limits)
    # Two passes of the first frames, heard by two stations, three hours ago.
    base = start
    firsts = [i for i in range(len(frames)) if i not in [high] + lows][:20]
    for n, i in enumerate(firsts):
        ms = base + n * 10000 + (0 if n < 10 else 3600 * 1000)
        s.post("N0CALL", ms, frames[i])
        if n % 3 == 0:
            s.post("N1CALL", ms + 150, frames[i])
    last = base + 3600 * 1000 + 20 * 10000

    d = browser(folder, 1280, 800)
    try:
        d.get(s.origin + "/")
        check(wait_for(lambda: len(d.find_elements(By.CSS_SELECTOR, "#now-grid .cell")) == 60),
              "Now shows the 60 channels of the newest beacon")
        newest = firsts[-1]
        check(grid_as_tlm(d) == tlm_of(newest + 1), "Now's texts equal velkar-export's for that frame (every channel)")
        check(d.find_element(By.ID, "now-received").text == iso(base + 3600 * 1000 + 19 * 10000),
              "Now gives the reception time in UTC")
        check("ago" in d.find_element(By.ID, "now-age").text, "Now counts the beacon's age")

        # A post appears within 1 s, without a reload.
        d.execute_script("window.velkarMark = 1")
        posted = time.monotonic()
        s.post("N2CALL", last + 10000, frames[low])
        seen = wait_for(lambda: d.find_element(By.ID, "now-received").text == iso(last + 10000), 3)
        delay = time.monotonic() - posted
        check(seen and delay < 1.0, "a post appears within 1 s (%.3f s)" % delay)
        check(d.execute_script("return window.velkarMark") == 1, "... without a reload")
        check(grid_as_tlm(d) == tlm_of(low + 1), "... with that frame's texts")

        # Out of limits: an alarm opens on the page, in /api/alarms and /metrics.
        s.post("N0CALL", last + 20000, frames[high])
        check(wait_for(lambda: d.find_elements(By.CSS_SELECTOR, "#active-alarms .alarm.red"), 3),
              "a value beyond red_high opens an alarm on the page")
        banner = d.find_element(By.CSS_SELECTOR, "#active-alarms .alarm").text
        check("Batt Volt red high" in banner, "the alarm names channel and level: " + banner)
        active = json.loads(s.get("/api/alarms?active=1")[1])["active"]
        check(len(active) == 1 and active[0]["channel"] == "Batt Volt" and active[0]["level"] == "red high"
              and active[0]["stations"] == ["N0CALL"] and active[0]["reception_utc"] == iso(last + 20000),
              "/api/alarms?active=1 lists it with value, limit, time and stations")
        metrics = s.get("/metrics")[1]
        check('velkar_alarm_active{channel="Batt Volt",level="red high"} 1' in metrics, "/metrics shows it active")
        check('velkar_channel_value{channel="Batt Volt"} ' in metrics and
              "velkar_last_beacon_timestamp_seconds %.17g" % ((last + 20000) / 1000) in metrics,
              "/metrics has the newest values and its time")
        d.get(s.origin + "/#alarms")
        wait_for(lambda: d.find_elements(By.CSS_SELECTOR, "#alarms-table tbody tr"))
        check(drawn(d, os.path.join(DOCS, "web-alarm.png")), "the alarm screenshot is drawn and fits 1280 px")
        s.post("N0CALL", last + 30000, frames[lows[1]])
        check(wait_for(lambda: not d.find_elements(By.CSS_SELECTOR, "#active-alarms .alarm"), 3),
              "back within the limit the alarm closes on the page")
        check(json.loads(s.get("/api/alarms?active=1")[1])["active"] == [] and
              'velkar_alarm_active{channel="Batt Volt",level="red high"} 0' in s.get("/metrics")[1],
              "... in /api/alarms and in /metrics")
        history = json.loads(s.get("/api/alarms")[1])["history"]
        check(history[0]["reception_utc"] == iso(last + 20000) and history[0]["closed_utc"] == iso(last + 30000),
              "the history keeps it, closed: %s" % history[:1])

        # A station named as a script is shown as its characters and runs nothing.
        # Call signs hold no blanks; this one runs as markup all the same.
        evil = "<img/src=x/onerror=alert(1)>"
        s.post(evil, last + 40000, frames[lows[2]])
        d.get(s.origin + "/")
        check(wait_for(lambda: evil in d.find_element(By.ID, "now-stations").text),
              "a station named as markup shows as text: " + d.find_element(By.ID, "now-stations").text)
        try:
            d.switch_to.alert
            check(False, "... and runs nothing")
        except NoAlertPresentException:
            check(not d.find_elements(By.CSS_SELECTOR, "img"), "... and runs nothing")
        check(drawn(d, os.path.join(DOCS, "web-now.png")), "the Now screenshot is drawn and fits 1280 px")

        # Trends: the last pass of four voltages, the limit band; then 24 h.
        d.get(s.origin + "/#trends")
        check(wait_for(lambda: d.find_elements(By.CSS_SELECTOR, "#trend-chart canvas")
                       and "1 pass," in d.find_element(By.ID, "trend-status").text, 5),
              "Trends draws the last pass: " + d.find_element(By.ID, "trend-status").text)
        chart = d.find_element(By.CSS_SELECTOR, "#trend-chart canvas")
        webdriver.ActionChains(d).move_to_element_with_offset(chart, 100, 20).perform()
        check(wait_for(lambda: "V" in d.find_element(By.ID, "trend-legend").text and
                       "Z" in d.find_element(By.ID, "trend-legend").text),
              "hovering shows the time and each channel's value: " + d.find_element(By.ID, "trend-legend").text)
        # ... then that beacon as the grid writes it, and who heard it.
        check(wait_for(lambda: "heard by " in d.find_element(By.ID, "trend-legend").text),
              "hovering shows the stations: " + d.find_element(By.ID, "trend-legend").text)
        at = d.find_element(By.CSS_SELECTOR, "#trend-legend .at").text
        hovered = json.loads(s.get("/api/beacon?at=" + at)[1])
        texts = {c["name"]: (c["text"] + " " + c["unit"]).strip() for c in hovered["channels"]}
        items = d.find_elements(By.CSS_SELECTOR, "#trend-legend .item")
        check(items and all(i.text == i.find_element(By.TAG_NAME, "b").text + " " + texts[i.find_element(By.TAG_NAME, "b").text]
                            for i in items),
              "each channel's value as the grid writes it: " + d.find_element(By.ID, "trend-legend").text)
        heard = d.find_element(By.CSS_SELECTOR, "#trend-legend .heard").text
        check(heard == "heard by " + ", ".join(x["station"] for x in hovered["stations"]), "the stations: " + heard)
        check(s.get("/api/beacon")[0] == 400 and json.loads(s.get("/api/beacon?at=2001-01-01T00:00:00Z")[1]) is None,
              "/api/beacon wants a time, and a time without a beacon is null")
        check(drawn(d, os.path.join(DOCS, "web-trends.png")), "the Trends screenshot is drawn and fits 1280 px")
        d.find_element(By.CSS_SELECTOR, 'input[name="range"][value="day"]').click()
        d.find_element(By.CSS_SELECTOR, "#trends-form button").click()
        check(wait_for(lambda: "2 passes" in d.find_element(By.ID, "trend-status").text, 5),
              "24 h holds both passes: " + d.find_element(By.ID, "trend-status").text)
        trend = json.loads(s.get("/api/trends?channels=44,50&from=%s&to=%s&width=600" %
                                 (iso(base - 1000), iso(last + 60000)))[1])
        check(len(trend["breaks"]) == 1 and all(len(s) for s in trend["series"]), "the trend breaks where beacons stop")

        d.get(s.origin + "/#stations")
        check(wait_for(lambda: len(d.find_elements(By.CSS_SELECTOR, "#stations-table tbody tr")) == 4),
              "Stations lists each station")
        rows = [r.text for r in d.find_elements(By.CSS_SELECTOR, "#stations-table tbody tr")]
        check(any(r.startswith("N2CALL") for r in rows), "... by call sign: %s" % rows)
        check(drawn(d, os.path.join(DOCS, "web-stations.png")), "the Stations screenshot is drawn and fits 1280 px")
        d.get(s.origin + "/#passes")
        check(wait_for(lambda: len(d.find_elements(By.CSS_SELECTOR, "#passes-table tbody tr")) >= 2),
              "Passes lists the passes")
        check(drawn(d, os.path.join(DOCS, "web-passes.png")), "the Passes screenshot is drawn and fits 1280 px")

        d.get(s.origin + "/?kiosk")
        check(wait_for(lambda: len(d.find_elements(By.CSS_SELECTOR, "#now-grid .cell")) == 60)
              and not d.find_element(By.CSS_SELECTOR, "nav").is_displayed(), "/?kiosk shows Now without controls")

        urls = requested_urls(d)
        # The browser's own pages (chrome://) are no requests of ours.
        strangers = [u for u in urls if not u.startswith(s.origin + "/") and u.split(":")[0] in ("http", "https", "ws", "wss")]
        check(urls and not strangers, "no request leaves the server's origin %s" % strangers[:3])
        errors = [e for e in d.get_log("browser") if e["level"] == "SEVERE" and "favicon" not in e["message"]]
        check(not errors, "the console shows no error: %s" % errors[:2])
    finally:
        d.quit()

    # A phone's width: every view without sideways scrolling.
    d = browser(folder, 390, 844)
    try:
        for view in ("now", "trends", "stations", "passes", "alarms"):
            d.get(s.origin + "/#" + view)
            time.sleep(0.6)
            check(drawn(d, os.path.join(DOCS, "web-%s-390.png" % view)), "%s fits 390 px" % view)
        d.get(s.origin + "/")
        wait_for(lambda: len(d.find_elements(By.CSS_SELECTOR, "#now-grid .cell")) == 60)
        # Keyboard: Tab reaches the views' links.
        body = d.find_element(By.TAG_NAME, "body")
        reached = []
        for _ in range(8):
            body.send_keys("\t") if not reached else d.switch_to.active_element.send_keys("\t")
            reached.append(d.switch_to.active_element.text)
        check("Trends" in reached and "Alarms" in reached, "the views are reached by Tab: %s" % reached)
    finally:
        d.quit()

    headers = s.get("/")[2]
    check(headers.get("Content-Security-Policy") == "default-src 'self'" and
          headers.get("X-Content-Type-Options") == "nosniff", "the page's headers: CSP default-src 'self', nosniff")

    # The decoded table in SQL equals /api/records.jsonl.
    jsonl = [json.loads(line) for line in s.get("/api/records.jsonl")[1].splitlines()]
    out = subprocess.run(["sqlite3", "-json", s.db, "SELECT * FROM decoded ORDER BY onboard_time, earliest_ms"],
                         capture_output=True, text=True, check=True).stdout
    rows = json.loads(out)
    columns = [c for c in rows[0].keys() if c not in ("beacon_id", "received", "earliest_ms", "onboard_time")]
    same = len(rows) == len(jsonl) and all(
        r["received"] == j["reception_utc"] and
        [r[c] for c in columns] == [v for v in j["channels"].values()] for r, j in zip(rows, jsonl))
    check(same, "sqlite3 on the decoded view gives /api/records.jsonl's values (%d rows)" % len(rows))
    check(s.stop() == 0, "the server stops at SIGTERM with the pages open")

    # An archive of an older server: its values are decoded once at start.
    con = sqlite3.connect(s.db)
    con.execute("DELETE FROM beacon_values")
    con.commit()
    con.close()
    again = Server(folder, db=s.db)
    check(json.loads(subprocess.run(["sqlite3", "-json", s.db, "SELECT count(*) AS n FROM decoded"],
                                    capture_output=True, text=True).stdout)[0]["n"] == len(jsonl),
          "an archive without values is brought up to date at start")
    again.stop()
    check("decoded the values of %d beacons" % len(jsonl) in again.logged(), "... and says so once")

    # Private: the page asks for the token and sends it as a header only.
    token_file = os.path.join(folder, "token")
    with open(token_file, "w") as f:
        f.write("s3cret-T0KEN\n")
    os.chmod(token_file, 0o600)
    p = Server(folder, "--token-file", token_file, "--private")
    p.post("N0CALL", last, frames[low], {"Authorization": "Token s3cret-T0KEN"})
    d = browser(folder, 1280, 800)
    try:
        d.get(p.origin + "/")
        check(wait_for(lambda: d.find_element(By.ID, "token-form").is_displayed()), "a private server's page asks for the token")
        d.find_element(By.ID, "token").send_keys("s3cret-T0KEN\n")
        check(wait_for(lambda: len(d.find_elements(By.CSS_SELECTOR, "#now-grid .cell")) == 60),
              "with the token the page shows Now")
        urls = requested_urls(d)
        check(not any("s3cret" in u for u in urls), "the token is in no URL")
        check(d.execute_script("return localStorage.length") == 0, "the token is kept for the tab only")
    finally:
        d.quit()
    p.stop()
    check("s3cret" not in p.logged(), "the token is in no log")

    if failures:
        print("%d failed" % len(failures))
        return 1
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
