#!/usr/bin/env python3
"""Helpers of direwolf_check.sh: a KISS TCP client, audio pacing, and the
comparisons of what arrived live with what a file load gives.

  beacons LOG OUT                the data frames (command 0) of LOG to OUT; prints their count
  send PORT LOG                  every frame of LOG to a KISS TCP port on 127.0.0.1
  listen PORT OUT COUNT SECONDS  the bytes a KISS TCP port sends, appended to OUT as they
                                 come (OUT exists once connected), until COUNT data frames,
                                 SECONDS, or the end of the connection
  play RAW FIFO RATE SPEED       16-bit mono RAW into FIFO at SPEED times real time,
                                 then a second of silence
  same-kiss GOT SENT             the data frames of GOT are those of SENT, byte for byte
  same-records LIVE FILE [times] JSON lines equal but for the reception fields and
                                 source (with "times", reception_time equal too)
  same-frames LIVE FILE          --frames lines equal but for the reception time
  arrivals LIVE FROM TO SOURCE   live stamps in UTC, in order, within [FROM, TO] (Unix
                                 seconds), each record from SOURCE
"""
import datetime
import json
import socket
import sys
import time

FEND, FESC, TFEND, TFESC = 0xC0, 0xDB, 0xDC, 0xDD


def fail(text):
    print(text)
    sys.exit(1)


def frames_of(data):
    """Unescaped frames, command byte first; a run of FENDs is one delimiter."""
    out, cur, esc = [], None, False
    for b in data:
        if b == FEND:
            if cur:
                out.append(bytes(cur))
            cur, esc = bytearray(), False
        elif cur is None:
            continue
        elif esc:
            cur.append({TFEND: FEND, TFESC: FESC}.get(b, b))
            esc = False
        elif b == FESC:
            esc = True
        else:
            cur.append(b)
    return out


def framed(frame):
    body = frame.replace(bytes([FESC]), bytes([FESC, TFESC])).replace(bytes([FEND]), bytes([FESC, TFEND]))
    return bytes([FEND]) + body + bytes([FEND])


def data_frames(path):
    with open(path, "rb") as f:
        return [x for x in frames_of(f.read()) if x[0] == 0]


def connect(port, seconds=10.0):
    deadline = time.monotonic() + seconds
    while True:
        try:
            return socket.create_connection(("127.0.0.1", int(port)), timeout=1)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


def beacons(log, out):
    frames = data_frames(log)
    with open(out, "wb") as f:
        f.write(b"".join(framed(x) for x in frames))
    print(len(frames))


def send(port, log):
    with connect(port) as s:
        with open(log, "rb") as f:
            for frame in frames_of(f.read()):
                s.sendall(framed(frame))
        time.sleep(0.2)


def listen(port, out, count, seconds):
    deadline = time.monotonic() + float(seconds)
    received = b""
    with connect(port) as s, open(out, "wb") as f:
        s.settimeout(0.2)
        while time.monotonic() < deadline:
            try:
                chunk = s.recv(4096)
            except socket.timeout:
                continue
            if not chunk:
                break
            f.write(chunk)
            f.flush()
            received += chunk
            if sum(1 for x in frames_of(received) if x[0] == 0) >= int(count):
                break


def play(raw, fifo, rate, speed):
    rate, speed = int(rate), float(speed)
    with open(raw, "rb") as f:
        audio = f.read() + bytes(2 * rate)
    step = 2 * rate // 20  # 50 ms
    start = time.monotonic()
    with open(fifo, "wb") as f:
        for at in range(0, len(audio), step):
            f.write(audio[at:at + step])
            f.flush()
            pause = start + (at + step) / (2 * rate) / speed - time.monotonic()
            if pause > 0:
                time.sleep(pause)


def same_kiss(got, sent):
    got, sent = data_frames(got), data_frames(sent)
    exact = sum(1 for g, s in zip(got, sent) if g == s)
    if len(got) != len(sent) or exact != len(sent):
        fail(f"Direwolf delivered {len(got)} beacon frames, {exact} of the {len(sent)} sent byte for byte")
    print(f"Direwolf delivered the {len(sent)} beacon frames byte for byte")


def lines(path):
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\r\n") for line in f if line.strip()]


def flat(value, prefix=""):
    if isinstance(value, dict):
        return {k: v for name, item in value.items() for k, v in flat(item, f"{prefix}{name}.").items()}
    return {prefix.rstrip("."): value}


def compare(live, file, key, what):
    got, want = [key(x) for x in lines(live)], [key(x) for x in lines(file)]
    for n, (g, w) in enumerate(zip(got, want), 1):
        if g != w:
            if isinstance(g, dict) and isinstance(w, dict):
                g, w = flat(g), flat(w)
                names = [k for k in dict.fromkeys([*w, *g]) if g.get(k, "(none)") != w.get(k, "(none)")]
                g = {k: g.get(k, "(none)") for k in names[:5]}
                w = {k: w.get(k, "(none)") for k in names[:5]}
            fail(f"{what}: line {n} differs\n  live: {str(g)[:400]}\n  file: {str(w)[:400]}")
    if len(got) != len(want):
        fail(f"{what}: {len(got)} lines live, {len(want)} from the file")
    print(f"{what}: {len(got)} lines agree")


def same_records(live, file, scope="values"):
    ignored = ("reception_utc", "source") if scope == "times" else ("reception_time", "reception_utc", "source")

    def key(line):
        record = json.loads(line)
        for field in ignored:
            record.pop(field, None)
        return record

    compare(live, file, key, f"{live} and {file}")


def same_frames(live, file):
    compare(live, file, lambda line: line.split("|", 1)[1], f"{live} and {file}")


def arrivals(live, start, end, source):
    start, end = float(start), float(end)
    last = None
    for n, line in enumerate(lines(live), 1):
        record = json.loads(line)
        utc = record["reception_utc"]
        if not utc or not utc.endswith("Z"):
            fail(f"record {n}: reception_utc {utc!r} is no UTC instant")
        at = datetime.datetime.fromisoformat(utc[:-1]).replace(tzinfo=datetime.timezone.utc)
        if not start <= at.timestamp() <= end:
            fail(f"record {n}: arrival {utc} is outside the run ({start:.0f} to {end:.0f})")
        if last is not None and at < last:
            fail(f"record {n}: arrival {utc} is before the one of the record before")
        if record["reception_time"] != at.strftime("%Y-%m-%d %H:%M:%S"):
            fail(f"record {n}: reception_time {record['reception_time']!r} is not {utc}")
        if record["source"] != source:
            fail(f"record {n}: source {record['source']!r}, not {source!r}")
        last = at
    print(f"{live}: arrivals in order within the run, from {source}")


if __name__ == "__main__":
    commands = {"beacons": beacons, "send": send, "listen": listen, "play": play, "same-kiss": same_kiss,
                "same-records": same_records, "same-frames": same_frames, "arrivals": arrivals}
    if len(sys.argv) < 2 or sys.argv[1] not in commands:
        sys.exit(__doc__)
    commands[sys.argv[1]](*sys.argv[2:])
