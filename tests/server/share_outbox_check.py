#!/usr/bin/env python3
"""Sharing that loses nothing: several programs of one user, a full disk, a
wrong address or token, a password in the URL; velkar-export --share against
a real velkar-server.

share_outbox_check.py SERVER EXPORTER KISSGEN
"""
import os
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
import json

SERVER, EXPORTER, KISSGEN = sys.argv[1:4]
failures = []
folder = tempfile.mkdtemp(prefix="velkar-share-outbox-")
env = dict(os.environ, XDG_DATA_HOME=os.path.join(folder, "data"))


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_server(port, db, *extra):
    proc = subprocess.Popen([SERVER, "--listen", "127.0.0.1:%d" % port, "--db", db, "--rate-limit", "0", *extra],
                            stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            urllib.request.urlopen("http://127.0.0.1:%d/healthz" % port, timeout=1)
            return proc
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("server did not start")


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    proc.wait()


def held(port, observer):
    with urllib.request.urlopen("http://127.0.0.1:%d/api/telemetry.jsonl" % port, timeout=10) as r:
        rows = [json.loads(line) for line in r.read().decode().splitlines()]
    return [(t["frame"], t["time"] if "time" in t else t.get("timestamp")) for t in rows if t["observer"] == observer]


def log_of(name, beacons, seed):
    path = os.path.join(folder, name)
    subprocess.run([KISSGEN, "--beacons", str(beacons), "--interval", "1", "--seed", str(seed), "--binary-stamps", path], check=True)
    return path


def share(url, callsign, *args, **kw):
    return subprocess.Popen([EXPORTER, "--share", url, "--callsign", callsign, *args], env=env, text=True,
                            stderr=subprocess.PIPE, **kw)


def main():
    port = free_port()
    url = "http://127.0.0.1:%d/api/telemetry/" % port
    db = os.path.join(folder, "archive.sqlite")

    # Two exporters as one user, the server down while they start: each
    # posts its own pass, and every beacon of each arrives once.
    logs = [log_of("a.kss", 300, 1), log_of("b.kss", 300, 2)]
    runs = [share(url, "N0CALL-%d" % i, log) for i, log in enumerate(logs)]
    time.sleep(2)
    server = start_server(port, db)
    for i, run in enumerate(runs):
        _, err = run.communicate(timeout=60)
        check(run.returncode == 0 and "300 taken in: 300 shared, 0 waiting in the outbox, 0 rejected" in err,
              "exporter %d: %s" % (i, err))
    for i in range(2):
        frames = held(port, "N0CALL-%d" % i)
        check(len(frames) == 300 and len(set(frames)) == 300, "station %d: %d on the server" % (i, len(frames)))

    # The outbox cannot grow past 64 KiB: with the server up, every beacon
    # is posted from memory, and the failure is said while the pass goes on.
    def small_files():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))
    env["XDG_DATA_HOME"] = os.path.join(folder, "small")
    follow = os.path.join(folder, "growing.kss")
    whole = open(log_of("c.kss", 400, 3), "rb").read()
    open(follow, "wb").write(whole[:len(whole) // 8])
    run = share(url, "N0CALL-3", "--follow", follow, "--seconds", "8", preexec_fn=small_files)
    time.sleep(1)
    said = None
    with open(follow, "ab") as out:
        step = len(whole) // 40
        for at in range(len(whole) // 8, len(whole), step):
            out.write(whole[at:at + step])
            out.flush()
            time.sleep(0.1)
    _, err = run.communicate(timeout=30)
    check(run.returncode == 1 and "could not keep beacons in the outbox (they are posted from memory): " in err
          and "File too large" in err, "a full outbox: " + err)
    check(len(held(port, "N0CALL-3")) == 400, "every beacon arrives: %d" % len(held(port, "N0CALL-3")))
    check("400 taken in: 400 shared, 0 waiting" in err, "the counts: " + err)
    env["XDG_DATA_HOME"] = os.path.join(folder, "data")

    # A mistyped path (404) and a missing token (401): every beacon waits,
    # exit 1, the answer named; the right URL and token then deliver all.
    stop(server)
    token = os.path.join(folder, "token")
    open(token, "w").write("s3cret\n")
    server = start_server(port, db, "--token-file", token)
    log = log_of("d.kss", 50, 4)
    wrong = url.replace("telemetry", "telemetri")
    run = share(wrong, "N0CALL-4", "--token-file", token, log)
    _, err = run.communicate(timeout=30)
    check(run.returncode == 1 and "the server refuses every post: 404 Not Found" in err and wrong in err and
          "50 taken in: 0 shared, 50 waiting" in err, "a 404: " + err)
    run = share(url, "N0CALL-4", log)
    _, err = run.communicate(timeout=30)
    check(run.returncode == 1 and "the server refuses every post: 401 Unauthorized" in err and
          "50 beacons that %s refused go to %s" % (wrong, url) in err, "a 401: " + err)
    run = share(url, "N0CALL-4", "--token-file", token)
    _, err = run.communicate(timeout=30)
    check(run.returncode == 0 and "100 taken in (100 from earlier runs): 100 shared, 0 waiting" in err,
          "the right URL and token: " + err)
    check(len(set(held(port, "N0CALL-4"))) == 50, "all 50 on the server")

    # A password in the URL is refused and never shown or kept.
    run = share("http://n0call:hunter2@127.0.0.1:%d/api/telemetry/" % port, "N0CALL-5", log)
    _, err = run.communicate(timeout=30)
    check(run.returncode == 2 and "hunter2" not in err and "--token-file" in err, "a password in the URL: " + err)
    box = os.path.join(env["XDG_DATA_HOME"], "velkar-decoder", "outbox")
    for name in os.listdir(box):
        check("hunter2" not in name and b"hunter2" not in open(os.path.join(box, name), "rb").read(),
              "no password in " + name)
    stop(server)

    print("%d failures" % len(failures))
    return 1 if failures else 0


sys.exit(main())
