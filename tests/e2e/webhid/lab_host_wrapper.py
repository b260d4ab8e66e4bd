#!/usr/bin/env python3
"""The native-messaging host the browser starts in the WebHID test: it carries
its standard input and output to the real host running in the device lab,
over the unix socket whose other end is the guest's virtio port (path in
KORVANE_WEBHID_HOST_SOCKET).

Each direction has a thread of its own: a single loop copying both ways
deadlocks once both sides' buffers are full. The browser's end of input ends
the connection, which the guest sees as a hang-up and ends its host.
"""
import os
import socket
import threading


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
    copy_in(link)


if __name__ == "__main__":
    main()
