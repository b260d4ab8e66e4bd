#!/usr/bin/env python3
"""The native-messaging host the browser starts in the WebHID test: it carries
its standard input and output to the real host running in the device lab,
over the unix socket whose other end is the guest's virtio port (path in
KORVANE_WEBHID_HOST_SOCKET).

Each direction has a thread of its own: a single loop copying both ways
deadlocks once both sides' buffers are full. The browser's end of input ends
the connection, which the guest sees as a hang-up and ends its host.

For the test of pages sharing the host (it stands where the host's standard
input is, so it sees what the extension sends, in order):
- KORVANE_WEBHID_TRACE names a file that gets one line per request the
  browser sends, as JSON: [command, device, report number] (the report's data
  left out);
- while the file KORVANE_WEBHID_HOLD names exists, requests are read and
  traced but not passed on: they wait here, in order, as they would in a
  busy host's input, until the file is removed.
"""
import json
import os
import queue
import socket
import struct
import threading
import time


def read_exactly(count):
    data = b""
    while len(data) < count:
        chunk = os.read(0, count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def copy_in(link):
    """Browser to lab, until the browser closes our input."""
    try:
        while True:
            data = os.read(0, 65536)
            if not data:
                break
            link.sendall(data)
    except OSError:
        pass
    os._exit(0)


def copy_in_frames(link, trace_path, hold_path):
    """Browser to lab frame by frame: each traced as it arrives, passed on
    by a thread of its own whenever nothing holds it."""
    waiting = queue.Queue()

    def pass_on():
        try:
            while True:
                frame = waiting.get()
                if frame is None:
                    break
                while hold_path and os.path.exists(hold_path):
                    time.sleep(0.01)
                link.sendall(frame)
        except OSError:
            pass
        os._exit(0)

    threading.Thread(target=pass_on, daemon=True).start()
    with open(trace_path, "a", buffering=1) as trace:
        while True:
            header = read_exactly(4)
            body = header and read_exactly(struct.unpack("=I", header)[0])
            if body is None:
                break
            try:
                call = json.loads(body)[1]
                trace.write(json.dumps(call[:3]) + "\n")
            except (ValueError, IndexError, TypeError, KeyError):
                trace.write("[]\n")
            waiting.put(header + body)
    waiting.put(None)


def copy_out(link):
    """Lab to browser, until the lab's side closes."""
    try:
        while True:
            data = link.recv(65536)
            if not data:
                break
            view = memoryview(data)
            while view:
                view = view[os.write(1, view):]
    except OSError:
        pass
    os._exit(0)


def main():
    link = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    link.connect(os.environ["KORVANE_WEBHID_HOST_SOCKET"])
    threading.Thread(target=copy_out, args=(link,), daemon=True).start()
    trace_path = os.environ.get("KORVANE_WEBHID_TRACE")
    if trace_path:
        copy_in_frames(link, trace_path, os.environ.get("KORVANE_WEBHID_HOLD"))
        threading.Event().wait()  # the passing thread ends the process
    else:
        copy_in(link)


if __name__ == "__main__":
    main()
