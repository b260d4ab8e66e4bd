"""A minimal Marionette client: just enough to install a temporary add-on.

Marionette speaks JSON over TCP; every packet is "<byte length>:<json>". The
server greets first; commands are [0, id, name, params] and answers
[1, id, error, result].
"""
import json
import socket


class MarionetteError(Exception):
    pass


class Marionette:
    def __init__(self, port, timeout=30.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buffer = b""
        self.next_id = 1
        self.greeting = self._receive()

    def _receive(self):
        while b":" not in self.buffer:
            self._fill()
        length_text, self.buffer = self.buffer.split(b":", 1)
        length = int(length_text)
        while len(self.buffer) < length:
            self._fill()
        body, self.buffer = self.buffer[:length], self.buffer[length:]
        return json.loads(body)

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise MarionetteError("Marionette closed the connection")
        self.buffer += chunk

    def command(self, name, params=None):
        message_id = self.next_id
        self.next_id += 1
        body = json.dumps([0, message_id, name, params or {}]).encode()
        self.sock.sendall(str(len(body)).encode() + b":" + body)
        while True:
            kind, answer_id, error, result = self._receive()
            if kind == 1 and answer_id == message_id:
                break
        if error:
            raise MarionetteError(f"{name}: {error}")
        return result

    def install_temporary_addon(self, path):
        self.command("WebDriver:NewSession", {"capabilities": {}})
        return self.command("Addon:Install", {"path": str(path), "temporary": True})

    def close(self):
        self.sock.close()
