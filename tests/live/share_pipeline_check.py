#!/usr/bin/env python3
"""Sharing beside the other live outputs, through velkar-export.

1. A followed log over 4 MiB (its beacons among other frames): every beacon
   is shared once, and written to --jsonl and --frames, with no Qt warning.
2. A loopback TNC with --record, --jsonl -, --frames and --share in one run:
   the recording replays to the same frame lines, and the server holds the
   same beacons, each once.

Usage: share_pipeline_check.py VELKAR_EXPORT KISSGEN
"""
import http.server
import os
import socket
import subprocess
import sys
import tempfile
import threading
import urllib.parse

EXPORT, KISSGEN = sys.argv[1], sys.argv[2]


class Posts:
    def __init__(self):
        self.lock = threading.Lock()
        self.frames = []


def stand_in(posts):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            fields = urllib.parse.parse_qs(body.decode())
            with posts.lock:
                posts.frames.append(fields["frame"][0])
            self.send_response(201)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run(args, env, timeout=60, stdout=subprocess.PIPE):
    done = subprocess.run([EXPORT] + args, env=env, stdout=stdout, stderr=subprocess.PIPE, timeout=timeout)
    err = done.stderr.decode(errors="replace")
    for warning in ("QObject", "QThread", "QSocketNotifier", "QTimer", "Cannot create children"):
        if warning in err:
            sys.exit(f"Qt warning on standard error of {' '.join(args)}:\n{err}")
    return done, err


def frame_lines(path):
    with open(path, "rb") as f:
        return f.read().splitlines()


def norm(hex_frame):
    """A frame's hex, with or without its command byte, as its last 140 bytes."""
    return hex_frame.strip().lower()[-280:]


def check(condition, what, err=""):
    if not condition:
        sys.exit(f"FAILED: {what}\n{err}")
    print(f"ok: {what}")


def main():
    posts = Posts()
    server = stand_in(posts)
    url = f"http://127.0.0.1:{server.server_address[1]}/api/telemetry/"
    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"), QT_FATAL_WARNINGS="1", LC_ALL="C")
        beacons = 1500
        log = os.path.join(work, "pass.kss")
        subprocess.run([KISSGEN, "--beacons", str(beacons), "--binary-stamps", log], check=True)
        # Over 4 MiB with frames that are not beacons between them.
        filler = b"\xc0\x00" + b"\x11" * 1000 + b"\xc0"
        with open(log, "rb") as f:
            body = f.read()
        with open(log, "wb") as f:
            f.write(filler * 4400 + body)
        check(os.path.getsize(log) > 4 * 1024 * 1024, "the followed log is over 4 MiB")

        jsonl, frames = os.path.join(work, "out.jsonl"), os.path.join(work, "out.frames")
        done, err = run(["--follow", log, "--share", url, "--callsign", "N0CALL", "--count", str(beacons),
                         "--jsonl", jsonl, "--frames", frames, "--seconds", "50"], env)
        check(done.returncode == 0, "follow with sharing ends with 0", err)
        check(f"{beacons} shared, 0 waiting in the outbox" in err, "every beacon shared, none waiting", err)
        check(len(posts.frames) == beacons and len(set(posts.frames)) == beacons, "each beacon posted once",
              f"{len(posts.frames)} posts, {len(set(posts.frames))} distinct")
        check(len(frame_lines(jsonl)) == beacons and len(frame_lines(frames)) == beacons,
              "every beacon in --jsonl and --frames too")
        check(sorted(map(norm, posts.frames)) == sorted(norm(line.split(b"|")[-1].decode()) for line in frame_lines(frames)),
              "the beacons shared are the beacons written")

        # A loopback TNC sends the log's bytes; its beacons are recorded,
        # written and shared in one run.
        posts.frames.clear()
        tnc = socket.socket()
        tnc.bind(("127.0.0.1", 0))
        tnc.listen(1)

        def serve():
            peer, _ = tnc.accept()
            peer.sendall(body)
            threading.Event().wait(30)
            peer.close()

        threading.Thread(target=serve, daemon=True).start()
        recording = os.path.join(work, "rec.kss")
        live_frames = os.path.join(work, "live.frames")
        count = 300
        done, err = run(["--connect", f"127.0.0.1:{tnc.getsockname()[1]}", "--record", recording, "--jsonl", "-",
                         "--frames", live_frames, "--share", url, "--callsign", "N0CALL", "--count", str(count),
                         "--seconds", "50"], env)
        check(done.returncode == 0, "TNC with --record, --jsonl -, --frames and --share ends with 0", err)
        check(done.stdout.count(b"\n") == count, "every beacon on standard output")
        check(f"{count} recorded in {recording}" in err, "every beacon recorded", err)
        replay, rerr = run(["--all", "--frames", "-", recording], env)
        check(replay.returncode == 0, "the recording reads back", rerr)
        check(replay.stdout.splitlines() == frame_lines(live_frames), "the recording replays to the same lines")
        live_hex = sorted(norm(line.split(b"|")[-1].decode()) for line in frame_lines(live_frames))
        check(sorted(map(norm, posts.frames)) == live_hex, "the server holds the same beacons, each once",
              f"{len(posts.frames)} posts\n{err}")
        check(f"{count} shared, 0 waiting in the outbox" in err, "the summary says all were shared", err)
    server.shutdown()
    print("sharing beside every live output: passed")


if __name__ == "__main__":
    main()
