"""The device lab as the WebHID browser test uses it: one boot running
lab_guest.py, its control port and the socket the host wrapper connects to."""
import os
import socket
import subprocess
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent.parent


class LabSession:
    """With second_host, the guest serves a second host connection at the
    same time, on the socket second_host_socket."""

    def __init__(self, work, host_binary, timeout_s=900, second_host=False):
        self.host_socket = str(work / "host.sock")
        self.second_host_socket = str(work / "raw-host.sock") if second_host else None
        self.control_socket = str(work / "control.sock")
        self.log = open(work / "lab.log", "wb")
        second = ["--port", f"webhid-raw={self.second_host_socket}"] if second_host else []
        self.process = subprocess.Popen(
            [str(REPO / "lab/run.sh"), "--timeout", str(timeout_s),
             "--port", f"webhid={self.host_socket}", "--port", f"webhid-control={self.control_socket}", *second,
             "--", "python3", str(HERE / "lab_guest.py"), str(host_binary)],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        self.control = None
        self.buffer = b""

    def connect(self, timeout_s=120):
        """Waits for the guest's devices; returns the guest's hidraw nodes."""
        deadline = time.monotonic() + timeout_s
        while True:
            if self.process.poll() is not None:
                raise RuntimeError(f"the lab ended early (status {self.process.returncode})")
            try:
                link = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                link.connect(self.control_socket)
                break
            except OSError:
                link.close()
                if time.monotonic() > deadline:
                    raise RuntimeError("the lab's control port did not appear")
                time.sleep(0.2)
        self.control = link
        # The guest reads the port once its job runs; until then lines wait.
        return self.command("ready", timeout_s=max(1.0, deadline - time.monotonic()))

    def command(self, line, timeout_s=60):
        self.control.sendall(line.encode() + b"\n")
        self.control.settimeout(timeout_s)
        while b"\n" not in self.buffer:
            chunk = self.control.recv(4096)
            if not chunk:
                raise RuntimeError("the lab's control port closed")
            self.buffer += chunk
        answer, self.buffer = self.buffer.split(b"\n", 1)
        return answer.decode()

    def stop(self):
        try:
            if self.control:
                self.command("quit", timeout_s=10)
        except (OSError, RuntimeError):
            pass
        try:
            self.process.wait(60)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, 15)
            self.process.wait()
        self.log.close()
        return self.process.returncode
