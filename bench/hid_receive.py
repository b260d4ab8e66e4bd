#!/usr/bin/env python3
"""HID input reports through the real binary: pushed ("hid_recv_start" and
"hidRecv" events) against the same protocol spoken by a plain C program
(bench/baselines/hid_event_relay.c, the protocol's floor), polled
("read_raw" with a timeout, one request at a time, as a page without events
must do; also by a page written in C, bench/read_raw_poll.c, to tell the
host's part from the page's), and a minimal C program that reads the same
hidraw node (bench/hidraw_read_loop.c, the floor of reading).

Usage: lab/run.sh -- python3 bench/hid_receive.py [--figures ROUNDS | --sweep] [BINARY] [REPORTS]
       (defaults: build/KorvaneDeviceHost, 500)

With --figures, bench/run.sh --lab runs it: burst and paced runs only,
ROUNDS times over (the five readers in turn each time), then one line
"FIGURES {...}" with the medians per reader (reports a second for a burst,
latency median in ms when paced), the report counts of each stage summed
over the rounds, and what the kernel keeps for a reader that reads nothing.
With --sweep, REPORTS reports are sent at rising rates, and each line says
how many the host and the C relay read and passed on: where the kernel's
queue starts to lose them.

Needs /dev/uhid and root, so it runs in the device lab. A virtual device
(64-byte reports, no report numbers) is made through /dev/uhid; a child
process sends the reports, each carrying its sequence number and send time
(CLOCK_MONOTONIC), and the reader notes when each arrives.

- burst: REPORTS reports back to back, as fast as the sender can write them:
  how many arrive, and at what rate (first send to last arrival). The kernel
  keeps 63 reports for a reader that falls behind and drops newer ones.
- paced: REPORTS reports at 1000 a second (a full-speed USB device's
  fastest): report-to-arrival latency, median, 99th percentile and worst.
- stages (pushed readers): reports sent by the device, read by the program
  (its "hid_recv_counts"), events it wrote, and events the page decoded.
  What the device sent and the program never read, the kernel dropped.
- stop: the round trip of "hid_recv_stop" and of "close" while the device
  sends a report a millisecond, against that of "version" (the channel's
  own cost).

Prints one line per measurement; no pass/fail. The lab is one emulated CPU
(no KVM), so absolute figures are far below a real machine's; compare the
readers with each other.
"""
import binascii
import json
import os
import select
import struct
import subprocess
import sys
import tempfile
import time

UHID_DESTROY, UHID_CREATE2, UHID_INPUT2 = 1, 11, 12
UHID_EVENT_SIZE = 4380  # sizeof(struct uhid_event): type + the largest member (create2)
# Vendor page, no report numbers, 64-byte input reports.
DESCRIPTOR = bytes([0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
                    0x75, 0x08, 0x95, 0x40, 0x09, 0x01, 0x81, 0x02, 0xC0])
REPORT_SIZE = 64
PACED_INTERVAL_S = 0.001


class VirtualDevice:
    """A uhid device; its hidraw node appears in /dev."""

    def __init__(self):
        self.phys = f"korvane-bench/{os.getpid()}"
        self.fd = os.open("/dev/uhid", os.O_RDWR | os.O_CLOEXEC)
        create = struct.pack("<I128s64s64sHHIIII", UHID_CREATE2, b"Korvane Bench Device", self.phys.encode(),
                             b"", len(DESCRIPTOR), 0x03, 0x1209, 0xBE00, 0x0100, 0)
        self.write_event(create + DESCRIPTOR)
        self.node = self.find_node()

    def write_event(self, event):
        os.write(self.fd, event.ljust(UHID_EVENT_SIZE, b"\0"))

    def find_node(self):
        for _ in range(300):
            for name in sorted(os.listdir("/sys/class/hidraw")):
                with open(f"/sys/class/hidraw/{name}/device/uevent") as uevent:
                    if f"HID_PHYS={self.phys}\n" in uevent.read() and os.path.exists(f"/dev/{name}"):
                        return f"/dev/{name}"
            time.sleep(0.01)
        raise RuntimeError("no hidraw node appeared")

    def send(self, sequence):
        report = struct.pack("<QQ", sequence, time.monotonic_ns()).ljust(REPORT_SIZE, b"\xA5")
        self.write_event(struct.pack("<IH", UHID_INPUT2, REPORT_SIZE) + report)

    def send_in_child(self, count, interval_s, keep_rate=False):
        """Sends `count` reports from a child process; returns its pid."""
        pid = os.fork()
        if pid == 0:
            # Never two reports closer than the interval, as a device polled
            # by its USB host: a sender held up by the machine does not catch
            # up in a burst. With keep_rate it does, so that the reports go
            # at the asked rate on average (the sweep's rates).
            due = time.monotonic()
            for sequence in range(count):
                if interval_s:
                    delay = due - time.monotonic()
                    if delay > 0:
                        time.sleep(delay)
                    due = (due if keep_rate else max(due, time.monotonic())) + interval_s
                self.send(sequence)
            os._exit(0)
        return pid

    def close(self):
        self.write_event(struct.pack("<I", UHID_DESTROY))
        os.close(self.fd)


def report_fields(report):
    """(sequence, send time in ns) of a report the bench sent."""
    return struct.unpack("<QQ", report[:16])


def decode(body):
    """A frame's JSON, as json.loads gives it. Replies whose result is a
    string without escapes and "hidRecv" events are taken apart by hand: the
    page shares the one emulated CPU with the device and the host, and a
    browser's own JSON reader costs a page far less than Python's."""
    if body.startswith(b'["@","'):
        end = body.index(b'"', 6)
        result = body[end + 2:-2]
        if result[:1] == b'"' and b"\\" not in result:
            return ["@", body[6:end].decode(), result[1:-1].decode()]
    elif body.startswith(b'["hidRecv","'):
        end = body.index(b'","', 12)
        return ["hidRecv", body[12:end].decode(), body[end + 3:-3].decode()]
    return json.loads(body)


class Host:
    """The host binary (or the C relay) over pipes; frames are read with a
    timeout."""

    def __init__(self, binary):
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.log, bufsize=0)
        self.output = self.process.stdout.fileno()
        self.pending = b""
        self.offset = 0  # where the next frame starts in pending
        self.next_id = 0

    def post(self, call):
        """Sends [id, call]; `call` is a list, or its JSON text as bytes
        (made once for a call sent over and over)."""
        self.next_id += 1
        text = call if isinstance(call, bytes) else json.dumps(call).encode()
        body = b'["%d",%s]' % (self.next_id, text)
        self.process.stdin.write(struct.pack("=I", len(body)) + body)

    def frame(self, timeout_s=10.0):
        """The next frame, parsed; None when none came within the timeout."""
        deadline = None
        while True:
            # Frames are cut where they lie: a read brings many at once, and
            # copying what follows each one would cost the page more than
            # the host's whole work.
            start = self.offset
            if len(self.pending) - start >= 4:
                (length,) = struct.unpack_from("=I", self.pending, start)
                if len(self.pending) - start >= 4 + length:
                    self.offset = start + 4 + length
                    return decode(self.pending[start + 4:self.offset])
            if deadline is None:
                deadline = time.monotonic() + timeout_s
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.output], [], [], left)[0]:
                return None
            chunk = os.read(self.output, 1 << 16)
            if not chunk:
                return None
            self.pending = self.pending[start:] + chunk
            self.offset = 0

    def call(self, call):
        self.post(call)
        while True:
            frame = self.frame()
            if frame is None:
                raise RuntimeError(f"no reply to {call}")
            if frame[0] == "@" and frame[1] == str(self.next_id):
                return frame[2]

    def end(self):
        self.process.stdin.close()
        self.process.wait()

    def log_lines(self):
        """The host's log records so far."""
        self.log.seek(0)
        return self.log.read().decode(errors="replace").splitlines()


def drain(host, device):
    """Takes the reports the host's descriptor holds from an earlier run."""
    host.call(["set_nonblocking", device.node, 1])
    host.call(["read_raw", device.node, REPORT_SIZE])
    host.call(["set_nonblocking", device.node, 0])


def receive_counts(host, device):
    return host.call(["hid_recv_counts", device.node])


def pushed(host, device, count, interval_s, drained=True, keep_rate=False):
    """The arrivals, and the program's own counts of this run: reports read,
    events written, reports dropped."""
    if drained:
        drain(host, device)
    before = receive_counts(host, device)
    assert host.call(["hid_recv_start", device.node]) is True
    arrivals = []
    sender = device.send_in_child(count, interval_s, keep_rate)
    while len(arrivals) < count:
        frame = host.frame(timeout_s=2.0)
        if frame is None:
            break
        if frame[0] == "hidRecv":
            arrivals.append((*report_fields(binascii.a2b_base64(frame[2])), time.monotonic_ns()))
    os.waitpid(sender, 0)
    assert host.call(["hid_recv_stop", device.node]) is True
    after = receive_counts(host, device)
    counted = {stage: after[key] - before[key] for stage, key in
               (("read", "read"), ("written", "sent"), ("dropped", "dropped"))}
    return arrivals, counted


def relayed(relay_binary, device, count, interval_s, keep_rate=False):
    """pushed() through the C relay, started for this run alone."""
    relay = Host(relay_binary)
    try:
        assert relay.call(["hid_open_raw", device.node]) is True
        return pushed(relay, device, count, interval_s, drained=False, keep_rate=keep_rate)
    finally:
        relay.end()


def polled(host, device, count, interval_s):
    drain(host, device)
    arrivals = []
    last = -1
    sender = device.send_in_child(count, interval_s)
    idle_since = time.monotonic()
    read_raw = json.dumps(["read_raw", device.node, REPORT_SIZE, 100]).encode()
    while last < count - 1 and time.monotonic() - idle_since < 2.0:
        text = host.call(read_raw)
        now = time.monotonic_ns()
        if not text:
            continue
        sequence, sent = report_fields(binascii.a2b_base64(text))
        if sequence != last:  # a read that got nothing answers the previous report again
            arrivals.append((sequence, sent, now))
            last = sequence
            idle_since = time.monotonic()
    os.waitpid(sender, 0)
    return arrivals


def c_page(poll_binary, binary, device, count, interval_s):
    """polled() by a page written in C (bench/read_raw_poll.c), with a host
    of its own: how fast the host lets a page poll, apart from the page."""
    page = subprocess.Popen([poll_binary, binary, device.node, str(count), "2000"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    assert page.stdout.readline().strip() == "ready"
    sender = device.send_in_child(count, interval_s)
    output = page.communicate()[0]
    os.waitpid(sender, 0)
    return [tuple(int(field) for field in line.split()) for line in output.splitlines()]


def c_loop(loop_binary, device, count, interval_s):
    reader = subprocess.Popen([loop_binary, device.node, str(count), "2000"], stdout=subprocess.PIPE, text=True)
    assert reader.stdout.readline().strip() == "ready"
    sender = device.send_in_child(count, interval_s)
    output = reader.communicate()[0]
    os.waitpid(sender, 0)
    return [tuple(int(field) for field in line.split()) for line in output.splitlines()]


def summarize(kind, reader, arrivals, count):
    if not arrivals:
        return f"{kind:6} {reader:7}: nothing arrived"
    in_order = all(a[0] < b[0] for a, b in zip(arrivals, arrivals[1:]))
    got = f"{len(arrivals)}/{count} arrived{'' if in_order else ' OUT OF ORDER'}"
    if kind == "burst":
        elapsed = (arrivals[-1][2] - arrivals[0][1]) / 1e9
        return f"burst  {reader:7}: {got}, {len(arrivals) / elapsed:,.0f} reports/s"
    latencies = sorted((read - sent) / 1e6 for _, sent, read in arrivals)
    median = latencies[len(latencies) // 2]
    p99 = latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))]
    # The sender never sends two reports closer than a millisecond, and a
    # sleep in the lab oversleeps: the rate it managed.
    sent_rate = (len(arrivals) - 1) / ((arrivals[-1][1] - arrivals[0][1]) / 1e9) if len(arrivals) > 1 else 0
    return (f"paced  {reader:7}: {got} (sent at {sent_rate:,.0f}/s), latency median {median:.2f} ms, "
            f"p99 {p99:.2f} ms, worst {latencies[-1]:.2f} ms")


def timed_call(host, call):
    """The round trip of `call` in ms; events that come meanwhile are skipped."""
    start = time.monotonic_ns()
    host.call(call)
    return (time.monotonic_ns() - start) / 1e6


def stop_round_trips(host, device, rounds=20):
    """Round trips of version, hid_recv_stop and close while reports stream."""
    sender = device.send_in_child(rounds * 200, PACED_INTERVAL_S)
    times = {"version": [], "hid_recv_stop": [], "close": []}
    for _ in range(rounds):
        assert host.call(["hid_recv_start", device.node]) is True
        time.sleep(0.02)
        times["version"].append(timed_call(host, ["version"]))
        times["hid_recv_stop"].append(timed_call(host, ["hid_recv_stop", device.node]))
        assert host.call(["hid_recv_start", device.node]) is True
        time.sleep(0.02)
        times["close"].append(timed_call(host, ["close", device.node]))
        assert host.call(["hid_open_raw", device.node]) is True
    os.kill(sender, 9)
    os.waitpid(sender, 0)
    parts = []
    for name, values in times.items():
        values.sort()
        parts.append(f"{name} median {values[len(values) // 2]:.2f} ms, worst {values[-1]:.2f} ms")
    return "stop   pushed : " + "; ".join(parts)


def build(directory, source, name):
    binary = os.path.join(directory, name)
    subprocess.run(["cc", "-O2", "-pthread", "-o", binary,
                    os.path.join(os.path.dirname(os.path.abspath(__file__)), source)], check=True)
    return binary


def kernel_queue(device, sent=100):
    """What a reader that reads nothing keeps of `sent` reports: the
    sequence numbers it finds afterwards."""
    reader = os.open(device.node, os.O_RDONLY | os.O_NONBLOCK)
    try:
        for sequence in range(sent):
            device.send(sequence)
        kept = []
        while True:
            try:
                kept.append(report_fields(os.read(reader, REPORT_SIZE))[0])
            except BlockingIOError:
                return kept
    finally:
        os.close(reader)


def spans(numbers):
    """1 2 3 7 8 as "1-3 7-8"."""
    parts = []
    for number in numbers:
        if parts and parts[-1][1] == number - 1:
            parts[-1][1] = number
        else:
            parts.append([number, number])
    return " ".join(f"{a}-{b}" if a != b else f"{a}" for a, b in parts)


def figure(kind, arrivals):
    """Reports a second (burst) or the median latency in ms (paced)."""
    if not arrivals:
        return None
    if kind == "burst":
        return len(arrivals) / ((arrivals[-1][2] - arrivals[0][1]) / 1e9)
    return sorted((read - sent) / 1e6 for _, sent, read in arrivals)[len(arrivals) // 2]


def stages_text(count, counted, arrivals):
    """sent by the device / read / written / at the page, for a pushed run."""
    text = (f"stages: sent {count}, read {counted['read']}, written {counted['written']}, "
            f"at the page {len(arrivals)}")
    return text + (f", dropped by the program {counted['dropped']}" if counted["dropped"] else "")


def sweep(host, relay_binary, device, count):
    """Where the kernel's queue starts to lose reports: the same number of
    reports at rising rates, read by the host and by the C relay. The sender
    keeps the rate on average, catching up after the machine held it up."""
    for rate in (1000, 2000, 3000, 4000, 6000, 8000, 0):
        interval_s = 1.0 / rate if rate else 0.0
        for reader, run in (("pushed", lambda: pushed(host, device, count, interval_s, keep_rate=True)),
                            ("C relay", lambda: relayed(relay_binary, device, count, interval_s, keep_rate=True))):
            arrivals, counted = run()
            sends = sorted(sent for _, sent, _ in arrivals)
            achieved = (len(sends) - 1) / ((sends[-1] - sends[0]) / 1e9) if len(sends) > 1 else 0
            asked = f"{rate}/s" if rate else "back to back"
            print(f"sweep  {reader:7}: {asked:12} (sent at {achieved:,.0f}/s): lost in the kernel "
                  f"{count - counted['read']}, {stages_text(count, counted, arrivals)}", flush=True)


def main():
    args = sys.argv[1:]
    rounds = 0
    sweeping = args[:1] == ["--sweep"]
    if sweeping:
        args = args[1:]
    if args[:1] == ["--figures"]:
        rounds = int(args[1])
        args = args[2:]
    binary = os.path.abspath(args[0] if len(args) > 0 else "build/KorvaneDeviceHost")
    count = int(args[1]) if len(args) > 1 else 500
    if not os.access("/dev/uhid", os.R_OK | os.W_OK):
        print("needs /dev/uhid and root: run it in the device lab (lab/run.sh -- python3 bench/hid_receive.py)")
        return 2
    with tempfile.TemporaryDirectory() as directory:
        loop_binary = build(directory, "hidraw_read_loop.c", "hidraw_read_loop")
        relay_binary = build(directory, "baselines/hid_event_relay.c", "hid_event_relay")
        poll_binary = build(directory, "read_raw_poll.c", "read_raw_poll")
        device = VirtualDevice()
        host = Host(binary)
        assert host.call(["hid_open_raw", device.node]) is True
        logged = 0
        try:
            kept = kernel_queue(device)
            queue_text = f"kernel queue: a reader that reads nothing keeps {len(kept)} of 100 reports: {spans(kept)}"
            print(queue_text, flush=True)
            if sweeping:
                sweep(host, relay_binary, device, count)
                return 0
            readers = (("pushed", lambda kind, interval_s: pushed(host, device, count, interval_s)),
                       ("C relay", lambda kind, interval_s: relayed(relay_binary, device, count, interval_s)),
                       ("polled", lambda kind, interval_s: (polled(host, device, count, interval_s), None)),
                       ("C page", lambda kind, interval_s: (c_page(poll_binary, binary, device, count, interval_s),
                                                             None)),
                       ("C loop", lambda kind, interval_s: (c_loop(loop_binary, device, count, interval_s), None)))
            figures = {}
            stages = {}
            for round_number in range(max(rounds, 1)):
                # The order turns every round, so that a machine whose load
                # drifts treats every reader alike.
                order = readers if round_number % 2 == 0 else tuple(reversed(readers))
                for kind, interval_s in (("burst", 0.0), ("paced", PACED_INTERVAL_S)):
                    for reader, run in order:
                        arrivals, counted = run(kind, interval_s)
                        line = summarize(kind, reader, arrivals, count)
                        if counted is not None:
                            line += "; " + stages_text(count, counted, arrivals)
                            total = stages.setdefault(f"{kind} {reader}", dict.fromkeys(
                                ("sent", "read", "written", "dropped", "page"), 0))
                            for stage, value in (("sent", count), ("page", len(arrivals)), *counted.items()):
                                total[stage] += value
                        print(line, flush=True)
                        figures.setdefault(f"{kind} {reader}", []).append(figure(kind, arrivals))
                        if rounds:
                            continue
                        # The host's own drops, if any (a page too slow for
                        # its queue); reports missing without one were lost
                        # before the host read them.
                        for record in host.log_lines()[logged:]:
                            if "input reports" in record:
                                print(f"       host log: {record}")
                        logged = len(host.log_lines())
            if rounds:
                medians = {}
                for name, values in figures.items():
                    measured = sorted(value for value in values if value is not None)
                    medians[name] = measured[len(measured) // 2] if measured else None
                medians["stages"] = stages
                medians["kernel queue"] = queue_text
                print("FIGURES " + json.dumps(medians), flush=True)
                return 0
            print(stop_round_trips(host, device), flush=True)
        finally:
            host.end()
            device.close()
    return 0


if __name__ == "__main__":
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    sys.exit(main())
