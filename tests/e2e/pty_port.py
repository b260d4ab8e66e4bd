"""The far end of the test serial port: a pseudo-terminal whose slave side the
host opens by name while the harness writes and reads the master side."""
import os
import pty
import select
import termios
import time

SPEEDS = {getattr(termios, f"B{rate}"): rate for rate in
          (9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600)}
DATA_BITS = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}


class PtyPort:
    def __init__(self):
        self.master, self.slave = pty.openpty()
        # The harness keeps the slave open too, so that the master does not
        # read EIO while the host has the port closed.
        self.name = os.ttyname(self.slave)

    def settings(self):
        """The line settings the host left on the port, in the test's terms."""
        iflag, oflag, cflag, lflag, _ispeed, ospeed, _cc = termios.tcgetattr(self.slave)
        if cflag & termios.PARENB:
            parity = "odd" if cflag & termios.PARODD else "even"
        else:
            parity = "none"
        raw = not (lflag & (termios.ICANON | termios.ECHO | termios.ISIG | termios.IEXTEN)) \
            and not (iflag & (termios.ICRNL | termios.INLCR | termios.IGNCR | termios.ISTRIP)) \
            and not (oflag & termios.OPOST)
        return {
            "speed": SPEEDS.get(ospeed, ospeed),
            "dataBits": DATA_BITS[cflag & termios.CSIZE],
            "parity": parity,
            "stopBits": 2 if cflag & termios.CSTOPB else 1,
            "rtsCts": bool(cflag & termios.CRTSCTS),
            "xonXoff": bool(iflag & (termios.IXON | termios.IXOFF)),
            "raw": raw,
        }

    def write(self, data, pieces, timeout=2.0):
        """Writes data in `pieces` separate writes a little apart, so that the
        host sees several reads. Returns how many bytes went out."""
        step = max(1, -(-len(data) // pieces))
        deadline = time.monotonic() + timeout
        written = 0
        for start in range(0, len(data), step):
            piece = data[start:start + step]
            while piece and time.monotonic() < deadline:
                _, ready, _ = select.select([], [self.master], [], 0.05)
                if ready:
                    count = os.write(self.master, piece)
                    written += count
                    piece = piece[count:]
            time.sleep(0.01)
        return written

    def read(self, length, timeout):
        """Reads until `length` bytes came or the time is up."""
        data = b""
        deadline = time.monotonic() + timeout
        while len(data) < length:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                data += os.read(self.master, length - len(data))
        return data

    def drain(self):
        """Whatever the master side holds now, without waiting."""
        data = b""
        while select.select([self.master], [], [], 0)[0]:
            data += os.read(self.master, 65536)
        return data

    def close(self):
        """Hangs the line up: the host's next read ends with end of file."""
        if self.master >= 0:
            os.close(self.master)
            os.close(self.slave)
            self.master = self.slave = -1
