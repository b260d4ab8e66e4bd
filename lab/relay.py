#!/usr/bin/env python3
"""Joins pairs of unix sockets that QEMU serves, byte for byte both ways.

Usage: relay.py SOCKET_A SOCKET_B [SOCKET_A SOCKET_B ...]
Each pair is a cable between two guest devices, for example the guest's ttyS1
and a virtio port, so that a test inside the guest holds both ends. Runs until
killed or until every connection has closed.
"""
import os
import select
import socket
import sys
import time


def connect(path):
    for _ in range(200):
        try:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(path)
            return s
        except OSError:
            s.close()
            time.sleep(0.05)
    sys.exit(f"relay: cannot connect to {path}")


def main(paths):
    peer = {}
    for a_path, b_path in zip(paths[0::2], paths[1::2]):
        a, b = connect(a_path), connect(b_path)
        peer[a], peer[b] = b, a
    while peer:
        readable, _, _ = select.select(list(peer), [], [])
        for s in readable:
            if s not in peer:
                continue
            other = peer[s]
            try:
                data = s.recv(65536)
                if data:
                    other.sendall(data)
                    continue
            except OSError:
                pass
            # QEMU closed one end (the guest powered off): drop the cable.
            for end in (s, other):
                peer.pop(end, None)
                end.close()


if __name__ == "__main__":
    if len(sys.argv) < 3 or len(sys.argv) % 2 == 0:
        sys.exit(__doc__)
    main(sys.argv[1:])
