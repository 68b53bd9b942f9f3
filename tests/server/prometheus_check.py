#!/usr/bin/python3
"""velkar-server's /metrics as Prometheus reads it: promtool check metrics,
and a real Prometheus scraping the server fires the README's alert rule.

prometheus_check.py SERVER EXPORTER KISS_LOG RULES
Exit 77 when promtool or prometheus is missing.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

SERVER, EXPORTER, LOG, RULES = sys.argv[1:5]
failures = []
if not shutil.which("promtool") or not shutil.which("prometheus"):
    print("SKIP: promtool or prometheus is missing")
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


def get(url):
    with urllib.request.urlopen(url, timeout=10) as r:
        return r.read().decode()


def post(port, station, ms, frame):
    body = urllib.parse.urlencode({"source": station, "timestamp": iso(ms), "frame": frame}).encode()
    req = urllib.request.Request("http://127.0.0.1:%d/api/telemetry/" % port, body,
                                 {"Content-Type": "application/x-www-form-urlencoded"})
    with urllib.request.urlopen(req, timeout=10) as r:
        return r.status


def main():
    folder = tempfile.mkdtemp(prefix="velkar-prometheus-check-")
    out = subprocess.run([EXPORTER, "--frames", "-", LOG], capture_output=True, text=True, check=True).stdout
    frame = out.splitlines()[0].split("|")[1]
    limits = os.path.join(folder, "limits.ini")
    with open(limits, "w") as f:
        f.write("[Batt Volt]\nred_high = 1.0\n[Batt Temp]\nyellow_low = -100\n")
    port = free_port()
    server = subprocess.Popen([SERVER, "--listen", "127.0.0.1:%d" % port, "--db", os.path.join(folder, "a.sqlite"),
                               "--limits", limits], stderr=open(os.path.join(folder, "server.log"), "w"))
    prometheus = None
    try:
        # A new archive's schema is made before the server answers: seconds
        # under the sanitizers on a busy machine.
        deadline = time.monotonic() + 30
        while True:
            try:
                get("http://127.0.0.1:%d/healthz" % port)
                break
            except OSError:
                if time.monotonic() > deadline or server.poll() is not None:
                    check(False, "the server answers /healthz within 30 s")
                    return 1
                time.sleep(0.05)
        post(port, "N0CALL", int(time.time() * 1000) - 60000, frame)
        metrics = ""
        for _ in range(50):
            metrics = get("http://127.0.0.1:%d/metrics" % port)
            if 'level="red high"} 1' in metrics:
                break
            time.sleep(0.05)
        check('velkar_alarm_active{channel="Batt Volt",level="red high"} 1' in metrics, "the alarm is in /metrics")
        check('velkar_alarm_active{channel="Batt Temp",level="yellow low"} 0' in metrics, "... a channel in its band is 0")
        checked = subprocess.run(["promtool", "check", "metrics"], input=metrics, capture_output=True, text=True)
        check(checked.returncode == 0, "promtool check metrics passes: %s%s" % (checked.stdout, checked.stderr))

        config = os.path.join(folder, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                    "rule_files:\n  - %s\n"
                    "scrape_configs:\n  - job_name: velkar\n    static_configs:\n"
                    "      - targets: ['127.0.0.1:%d']\n" % (os.path.abspath(RULES), port))
        rules = subprocess.run(["promtool", "check", "rules", RULES], capture_output=True, text=True)
        check(rules.returncode == 0, "promtool check rules passes on the README's rules")
        web = free_port()
        prometheus = subprocess.Popen(["prometheus", "--config.file=" + config,
                                       "--storage.tsdb.path=" + os.path.join(folder, "tsdb"),
                                       "--web.listen-address=127.0.0.1:%d" % web],
                                      stdout=subprocess.DEVNULL, stderr=open(os.path.join(folder, "prom.log"), "w"))
        firing = []
        end = time.monotonic() + 25
        while time.monotonic() < end and not firing:
            time.sleep(0.5)
            try:
                alerts = json.loads(get("http://127.0.0.1:%d/api/v1/alerts" % web))["data"]["alerts"]
            except OSError:
                continue
            firing = [a for a in alerts if a["state"] == "firing" and a["labels"]["alertname"] == "VelkarChannelOutOfLimits"]
        check(firing and firing[0]["labels"]["channel"] == "Batt Volt" and firing[0]["labels"]["level"] == "red high",
              "a real Prometheus scraping the server fires the rule: %s" % firing[:1])
    finally:
        if prometheus:
            prometheus.send_signal(signal.SIGTERM)
            prometheus.wait(timeout=20)
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=20)
    print("all passed" if not failures else "%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
