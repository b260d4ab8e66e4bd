"""What the packaging tests share: the tally of checks they print, and the
host's frames."""
import struct


class Tally:
    """Prints PASS or FAIL for each check (the detail on failure) and counts
    them; the tests end with "N passed, M failed"."""

    def __init__(self):
        self.passed = self.failed = 0

    def check(self, ok, what, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
        print(f"{'PASS' if ok else 'FAIL'}  {what}{': ' + str(detail) if detail and not ok else ''}", flush=True)
        return ok

    def summary(self):
        print(f"{self.passed} passed, {self.failed} failed")
        return 1 if self.failed else 0


def frame(text):
    """One frame of the host's protocol: the length in native byte order, then the text."""
    body = text.encode()
    return struct.pack("=I", len(body)) + body
