#!/usr/bin/env python3
"""What the WebHID extension costs a page, measured in Firefox against uhid
devices in the device lab (the setting of tests/e2e/run_webhid.py), against
a bare extension (raw_extension/) in the same browser and run, which speaks
to a host of its own straight over native messaging: the lab serves both
connections at once, the page's host the lab's Pad, the bare extension's its
Twin Pad (the same device). Their rounds take turns, so that each sees the
same load.

- round trips: "version" from the bare extension's background; an output
  report and its answering input report from the bare extension's background
  (hid_send_report, then the "hidRecv" event) and from a page through the
  extension (sendReport, then the inputreport event), p50 and p99, and what
  the page adds; the same from a page through the bare extension (its
  content script and background): what any extension adds, the floor of
  the page's figure; the page layer alone (getDevices(), which the extension
  answers without the host) beside what any extension pays to carry a
  message from a page to its background and back (the bare extension's
  content script);
- input reports: the device sending one every millisecond (at most; the
  emulated lab sends slower), then back to back, to the bare extension's
  background, to the page through the bare extension (its content script
  posting each report to the page: any extension's floor) and to the page
  through the extension: reports a second, the browser's CPU time a report
  in its parent, extensions and content processes, and every report
  accounted for, stage by stage: sent by the device, read by the host and
  its events written (the host's "hid_recv_counts"), received by the
  background and posted to the page (the extension's own counts), received
  by the page. What the device sent and the host never read, the guest's
  kernel dropped (it keeps 63 reports for a reader that falls behind);
- another tab's round trip (an output report to the lab's Knob and its
  answering input report) idle, and while a first tab floods the Pad with
  256-byte output reports, 200 always waiting: the pages' fair share of the
  one host connection;
- the machine's load around each part, and what the hosts logged about
  reports they dropped.

Usage: bench/webhid/run.py [--host BINARY] [--rounds N] [--reports N]
                           [--report-rounds N] [--flood-rounds N] [--extension DIR]
The goals beside the figures (at most 0.2 ms added to the round trip, at
least 0.9 times the bare extension's reports a second, none lost) are for
people to read; nothing here fails on them.
"""
import argparse
import http.server
import json
import os
import queue
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
sys.path.insert(0, str(REPO / "tests" / "e2e"))
sys.path.insert(0, str(REPO / "tests" / "e2e" / "webhid"))

import browsers  # noqa: E402
import processes  # noqa: E402
from lab_session import LabSession  # noqa: E402
from run_webhid import ADDON_ID, HOST_NAME, Driver, enter_loopback_namespace  # noqa: E402

BASELINE_ID = "webhid-bench@korvane.invalid"
BASELINE_HOST_NAME = "com.korvane.bench_raw_host"
BLOCK = 25          # round trips in a row on one side before the other's turn
QUIET_MS = 3000     # no report for this long: the rest are not coming


class Harness(http.server.ThreadingHTTPServer):
    """Serves the page, and hands the bare extension its commands: it asks
    for the next one after the last it ran (GET /raw/next?after=N, waiting up
    to 20 s) and posts each result with the command's number. The command
    stays on offer until its result comes, so that a request the browser
    gave up on (its handler still waiting here) loses nothing: the extension
    asks again and gets the same command, and runs each number once."""

    def __init__(self, pages):
        super().__init__(("127.0.0.1", 0), Handler)
        self.pages = pages
        self.offered = threading.Condition()
        self.command = None  # the command on offer, with its number ("seq")
        self.results = queue.Queue()
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def raw(self, op, timeout_s=600, **args):
        """Runs one command in the bare extension; returns its result."""
        with self.offered:
            seq = self.command["seq"] + 1 if self.command else 1
            self.command = {"op": op, "seq": seq, **args}
            self.offered.notify_all()
        deadline = time.monotonic() + timeout_s
        while True:
            try:
                result = self.results.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                sys.exit(f"the bare extension did not answer {op}")
            if result.get("seq") == seq:
                break
        if "error" in result:
            sys.exit(f"the bare extension failed {op}: {result['error']}")
        return result["value"]

    def next_command(self, after):
        with self.offered:
            self.offered.wait_for(lambda: self.command and self.command["seq"] > after, timeout=20)
            if self.command and self.command["seq"] > after:
                return self.command
        return {"op": "idle"}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith("/raw/next"):
            after = int(self.path.partition("after=")[2] or 0)
            self.reply(json.dumps(self.server.next_command(after)).encode(), "application/json")
            return
        path = self.server.pages / self.path.lstrip("/").split("?")[0]
        if not path.is_file():
            self.send_error(404)
            return
        self.reply(path.read_bytes(), "text/html")

    def do_POST(self):
        self.server.results.put(json.loads(self.rfile.read(int(self.headers["Content-Length"]))))
        self.reply(b"", "text/plain")

    def reply(self, body, kind):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def percentiles(samples):
    ordered = sorted(samples)
    return statistics.median(ordered), ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]


def load_text():
    one, five, fifteen = os.getloadavg()
    return f"{one:.1f} {five:.1f} {fifteen:.1f}"


class Loads:
    """The machine's load average (1, 5, 15 minutes) around each part."""

    def __init__(self):
        self.parts = []

    def around(self, name, run):
        before = load_text()
        result = run()
        self.parts.append((name, before, load_text()))
        return result

    def print(self):
        print(f"machine: {os.cpu_count()} cores, shared; load average (1, 5, 15 min) before and after each part:")
        for name, before, after in self.parts:
            print(f"  {name}: {before} -> {after}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default=str(REPO / "build" / "KorvaneDeviceHost"))
    parser.add_argument("--rounds", type=int, default=300, help="round trips on each side")
    parser.add_argument("--reports", type=int, default=2000, help="input reports in each run")
    parser.add_argument("--report-rounds", type=int, default=3, help="runs of input reports on each side")
    parser.add_argument("--flood-rounds", type=int, default=100, help="round trips of the other tab")
    parser.add_argument("--extension", help="an unpacked build of the extension for Firefox to measure"
                        " (another version's, say) instead of this checkout's")
    args = parser.parse_args()
    enter_loopback_namespace()
    work = Path(tempfile.mkdtemp(prefix="korvane-webhid-bench-"))
    try:
        if args.extension:
            extension = Path(args.extension).resolve()
        else:
            subprocess.run([str(REPO / "scripts/build-extension.sh"), str(work / "extension")], check=True,
                           stdout=subprocess.DEVNULL)
            extension = work / "extension" / "firefox"
        pages = work / "pages"
        pages.mkdir()
        shutil.copy(HERE / "page.html", pages / "page.html")
        harness = Harness(pages)
        baseline_extension = work / "raw_extension"
        shutil.copytree(HERE / "raw_extension", baseline_extension)
        (baseline_extension / "config.json").write_text(json.dumps({"port": harness.server_address[1]}))

        lab = LabSession(work, Path(args.host).resolve(), second_host=True)
        browser = None
        try:
            lab.connect()
            lab.command("plug twin")
            register_hosts(work, lab)
            # Timers to the microsecond: Firefox rounds performance.now() to
            # the millisecond by default.
            browsers.FIREFOX_PREFS["privacy.reduceTimerPrecision"] = False
            browser = browsers.start_firefox(work, work / "home", extension)
            browser.marionette.command("Addon:Install", {"path": str(baseline_extension), "temporary": True})
            opened = harness.raw("open", timeout_s=300)
            print(f"host {args.host} (version {opened['version']}); Firefox {browser_version(browser.marionette)};"
                  " the lab: one emulated CPU (QEMU without KVM)")
            try:
                figures(Driver(browser.marionette), lab, harness, args, BrowserCpu(browser.process.pid))
            except SystemExit:
                # Where the hosts' threads wait, for a run that found one silent.
                print(f"the hosts' threads in the lab: {lab.command('threads')}")
                print(f"the wrappers' threads on this machine: {wrapper_threads()}")
                raise
        finally:
            if browser:
                browser.stop()
            lab.stop()
        print_host_drops(work / "lab.log")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def wrapper_threads():
    """Where each thread of the browser's host wrappers waits (as the lab's
    "threads" says for the hosts)."""
    parts = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if b"lab_host_wrapper.py" not in Path(f"/proc/{pid}/cmdline").read_bytes():
                continue
            tasks = sorted(os.listdir(f"/proc/{pid}/task"), key=int)
            waits = [Path(f"/proc/{pid}/task/{task}/wchan").read_text().strip() + ":" +
                     " ".join(Path(f"/proc/{pid}/task/{task}/syscall").read_text().split()[:2]) for task in tasks]
        except OSError:
            continue
        host = "raw" if b"raw-host.sock" in Path(f"/proc/{pid}/environ").read_bytes() else "extension's"
        parts.append(f"{host} wrapper {pid}: " + ", ".join(waits))
    return " | ".join(parts) or "none"


def print_host_drops(lab_log):
    """What the hosts logged about input reports they dropped (their
    standard error is the guest's): a host that does not count them for a
    page ("hid_recv_counts") still says so there."""
    lines = [line for line in lab_log.read_text(errors="replace").splitlines()
             if "input reports dropped" in line or "read but not sent" in line]
    print(f"the hosts' log: {len(lines)} lines about input reports dropped" + (":" if lines else ""))
    for line in lines:
        print(f"  {line}")


def register_hosts(work, lab):
    """The extension's host and the bare extension's, each a wrapper that
    carries its pipes to its own connection in the lab."""
    manifests = work / "home" / ".mozilla" / "native-messaging-hosts"
    manifests.mkdir(parents=True)
    wrapper = work / "lab_host_wrapper.py"
    shutil.copy(REPO / "tests/e2e/webhid/lab_host_wrapper.py", wrapper)
    wrapper.chmod(0o755)
    raw_wrapper = work / "raw_host_wrapper.sh"
    raw_wrapper.write_text(f"#!/bin/sh\nKORVANE_WEBHID_HOST_SOCKET={lab.second_host_socket} exec {wrapper} \"$@\"\n")
    raw_wrapper.chmod(0o755)
    for name, path, extension in ((HOST_NAME, wrapper, ADDON_ID), (BASELINE_HOST_NAME, raw_wrapper, BASELINE_ID)):
        (manifests / f"{name}.json").write_text(json.dumps({
            "name": name, "description": "a host in the device lab", "path": str(path),
            "type": "stdio", "allowed_extensions": [extension]}))
    os.environ["KORVANE_WEBHID_HOST_SOCKET"] = lab.host_socket


class Page:
    """The page through the extension, and the extension's background's
    counts (asked from the extension's own grants page, in a window of its
    own)."""

    device = "pad"

    def __init__(self, driver, origin):
        self.driver = driver
        self.tab = driver.current()
        driver.navigate(f"{origin}/page.html")
        driver.choose([{"vendorId": 0x1209, "productId": 1}], "Korvane Pad")
        driver.run('await openDevice("Korvane Pad");')
        self.grants_window = None

    def run(self, body, *args, timeout_s=600):
        """Runs `body` in the page; an error it threw ends the benchmark."""
        result = self.driver.run(body, *args, timeout_s=timeout_s)
        if isinstance(result, dict) and "thrown" in result:
            sys.exit(f"the page failed: {result['thrown']}")
        return result

    def round_trips(self, first, rounds):
        return self.run('return await roundTrips(await openDevice("Korvane Pad"), args[0], args[1]);',
                               first, rounds, timeout_s=600)

    def pings(self, rounds):
        return self.run("return await pings(args[0]);", rounds, timeout_s=600)

    def bare_round_trips(self, first, rounds):
        return self.run("return await bareRoundTrips(args[0], args[1]);", first, rounds, timeout_s=600)

    def bare_pings(self, rounds):
        return self.run("return await barePings(args[0]);", rounds, timeout_s=600)

    def listen(self):
        self.run("listen();")

    def heard(self, expect):
        return self.run("return await heardAll(args[0], args[1]);", expect, QUIET_MS, timeout_s=600)

    def counted_listen(self):
        self.before = self.extension_counts()
        self.listen()

    def counted_heard(self, expect):
        heard = self.heard(expect)
        after = self.extension_counts()
        if self.before and after:
            heard["host"] = difference(after.get("host"), self.before.get("host"))
            heard["background"] = difference(after["background"], self.before["background"])
        return heard

    def extension_counts(self):
        """The background's counts of the Pad's input reports and the host's
        hid_recv_counts beside them, or None from an extension without them."""
        m = self.driver.m
        if self.grants_window is None:
            m.command("Marionette:SetContext", {"value": "chrome"})
            url = m.command("WebDriver:ExecuteScript", {
                "script": "return WebExtensionPolicy.getByID(arguments[0]).getURL('options/grants.html');",
                "args": [ADDON_ID]})["value"]
            m.command("Marionette:SetContext", {"value": "content"})
            self.grants_window = m.command("WebDriver:NewWindow", {"type": "window"})["handle"]
            self.driver.switch(self.grants_window)
            self.driver.navigate(url)
        else:
            self.driver.switch(self.grants_window)
        counts = self.driver.run("""
            const port = browser.runtime.connect({name: "grants"});
            const answer = await new Promise((resolve) => {
              port.onMessage.addListener((message) => { if ("inputCounts" in message) resolve(message.inputCounts); });
              port.postMessage({inputCounts: true});
              setTimeout(() => resolve(null), 5000);
            });
            port.disconnect();
            return answer;""")
        self.driver.switch(self.tab)
        if not isinstance(counts, list):
            return None
        return next((entry for entry in counts if entry.get("productName") == "Korvane Pad"), None)


class Raw:
    """The bare extension's background."""

    device = "twin"

    def __init__(self, harness):
        self.harness = harness

    def round_trips(self, first, rounds):
        return self.harness.raw("report", first=first, rounds=rounds)

    def listen(self):
        self.before = self.harness.raw("listen")

    def heard(self, expect):
        heard = self.harness.raw("heard", expect=expect, quietMs=QUIET_MS)
        return {**heard, "host": difference(heard["host"], self.before)}


class BareRelay:
    """The bare extension passing each report on to the page: its
    background to its content script, and on to the page's window."""

    device = "twin"

    def __init__(self, harness, page):
        self.harness = harness
        self.page = page

    def listen(self):
        self.before = self.harness.raw("listen", relay=True)
        self.page.listen()

    def heard(self, expect):
        heard = self.page.heard(expect)
        background = self.harness.raw("heard", expect=expect, quietMs=100)
        return {**heard, "host": difference(background["host"], self.before),
                "background": {"received": background["count"], "posted": background["count"], "withheld": 0}}


class BrowserCpu:
    """CPU time of the browser's processes, by kind: the parent (where
    native messaging is read and messages are routed), the extensions'
    process (both backgrounds), the web content processes (the page, its
    relay). From every thread's schedstat, in nanoseconds."""

    KINDS = ("parent", "extensions", "content")

    def __init__(self, browser_pid):
        self.browser_pid = browser_pid

    def kind(self, pid):
        if pid == self.browser_pid:
            return "parent"
        try:
            name = Path(f"/proc/{pid}/comm").read_text().strip()
        except OSError:
            return None
        if name == "WebExtensions":
            return "extensions"
        if name.startswith(("Isolated Web", "Web Content")):
            return "content"
        return None

    def sample(self):
        totals = dict.fromkeys(self.KINDS, 0)
        for pid in processes.session_members(self.browser_pid) + [self.browser_pid]:
            kind = self.kind(pid)
            if not kind:
                continue
            try:
                tasks = os.listdir(f"/proc/{pid}/task")
            except OSError:
                continue
            for task in tasks:
                try:
                    totals[kind] += int(Path(f"/proc/{pid}/task/{task}/schedstat").read_text().split()[0])
                except (OSError, ValueError, IndexError):
                    pass
        return totals

    @staticmethod
    def per_report(before, after, reports):
        """Microseconds of CPU a report, by kind."""
        return {kind: (after[kind] - before[kind]) / 1000 / reports if reports else 0 for kind in before}


def figures(driver, lab, harness, args, cpu):
    loads = Loads()
    origin = f"http://localhost:{harness.server_address[1]}"
    page = Page(driver, origin)
    raw = Raw(harness)
    loads.around("round trips", lambda: round_trip_figures(page, raw, harness, args))
    loads.around("input reports", lambda: input_report_figures(page, raw, BareRelay(harness, page), lab, args, cpu))
    loads.around("another tab while one floods", lambda: other_tab_while_flooding(driver, page, origin, args))
    loads.print()


def browser_version(marionette):
    marionette.command("Marionette:SetContext", {"value": "chrome"})
    version = marionette.command("WebDriver:ExecuteScript", {"script": "return Services.appinfo.version;"})["value"]
    marionette.command("Marionette:SetContext", {"value": "content"})
    return version


def round_trip_figures(page, raw, harness, args):
    version, raw_times, page_times, bare_page_times, pings, bare_pings = [], [], [], [], [], []
    # Alternating blocks, the side that goes first changing each time.
    for block, first in enumerate(range(0, args.rounds, BLOCK)):
        rounds = min(BLOCK, args.rounds - first)
        sides = [(raw.round_trips, raw_times), (page.bare_round_trips, bare_page_times),
                 (page.round_trips, page_times)]
        for round_trips, times in (sides if block % 2 == 0 else sides[::-1]):
            times += round_trips(first, rounds)
        version += harness.raw("version", rounds=rounds)
        pings += page.pings(rounds)
        bare_pings += page.bare_pings(rounds)
    raw_version, ping, bare_ping = percentiles(version), percentiles(pings), percentiles(bare_pings)
    raw_report, bare_page_report, page_report = (percentiles([answer for _, answer in times])
                                                 for times in (raw_times, bare_page_times, page_times))
    raw_reply, bare_page_reply, page_reply = (percentiles([reply for reply, _ in times])
                                              for times in (raw_times, bare_page_times, page_times))
    print(f"round trips, {args.rounds} of each, in alternating blocks of {BLOCK} (ms):")
    rows = (
        ("bare extension's background, version", raw_version),
        ("bare extension's background, output report and its answer", raw_report),
        ("  of which to the write's reply", raw_reply),
        ("page through the bare extension, the same", bare_page_report),
        ("  of which to the write's reply", bare_page_reply),
        ("page, sendReport and its inputreport", page_report),
        ("  of which to sendReport's promise", page_reply),
        ("page, getDevices() (answered by the extension alone)", ping),
        ("bare extension, page to background and back", bare_ping),
    )
    for label, (p50, p99) in rows:
        print(f"  {label + ':':<62} p50 {p50:8.3f}  p99 {p99:8.3f}")
    print(f"  {'added by the page layer (goal: p50 at most +0.2 ms):':<62} p50 {page_report[0] - raw_report[0]:+8.3f}"
          f"  p99 {page_report[1] - raw_report[1]:+8.3f}")
    print(f"  {'  of which any extension pays (the bare one to its page):':<62} p50 {bare_page_report[0] - raw_report[0]:+8.3f}"
          f"  p99 {bare_page_report[1] - raw_report[1]:+8.3f}")
    print(f"  {'  and this extension over that:':<62} p50 {page_report[0] - bare_page_report[0]:+8.3f}"
          f"  p99 {page_report[1] - bare_page_report[1]:+8.3f}")


SIDES = {"raw": "bare extension's background", "relay": "bare extension to the page",
         "page": "page through the extension"}


def input_report_figures(page, raw, relay, lab, args, cpu):
    sides = {"raw": raw, "relay": relay, "page": page}
    names = list(SIDES)
    for command, label in (("burst", "one every millisecond"), ("flood", "back to back")):
        runs = {name: [] for name in names}
        for round_number in range(args.report_rounds):
            # Each side first in turn.
            for name in names[round_number % 3:] + names[:round_number % 3]:
                runs[name].append(input_run(sides[name], lab, command, args.reports, cpu))
        print(f"input reports, {label}, {args.reports} a run, {args.report_rounds} runs on each side"
              " (in turn):")
        for name in names:
            for run in runs[name]:
                print(f"  {describe_run(name, run)}")
        for name in names:
            cost = {kind: statistics.median(run["cpu"][kind] for run in runs[name]) for kind in BrowserCpu.KINDS}
            print(f"  browser CPU a report, {SIDES[name]} (median): "
                  + ", ".join(f"{kind} {cost[kind]:.0f} µs" for kind in BrowserCpu.KINDS)
                  + f", in all {sum(cost.values()):.0f} µs")
        rates = {name: statistics.median(run["rate"] for run in runs[name]) for name in names}
        ratio = rates["page"] / rates["raw"] if rates["raw"] else 0
        print(f"  median reports a second: page {rates['page']:.0f}, bare extension's background {rates['raw']:.0f},"
              f" bare extension to the page {rates['relay']:.0f}; page/bare background {ratio:.2f}"
              " (goal at least 0.90)")


def input_run(side, lab, command, reports, cpu):
    """One run of `reports` input reports from the device to `side`, with
    the counts of every stage it can see and the browser's CPU time."""
    listen, heard = ((side.counted_listen, side.counted_heard) if isinstance(side, Page)
                     else (side.listen, side.heard))
    listen()
    cpu_before = cpu.sample()
    answer = lab.command(f"{command} {side.device} {reports}", timeout_s=600).split()
    sent, seconds = int(answer[1]), float(answer[2])
    got = heard(reports)
    return {"sent": sent, "send_rate": sent / seconds if seconds else 0, "received": got["count"],
            "rate": rate(got), "cpu": cpu.per_report(cpu_before, cpu.sample(), got["count"]),
            "host": got.get("host"), "background": got.get("background")}


def difference(after, before):
    if not isinstance(after, dict) or not isinstance(before, dict):
        return None
    return {key: after[key] - before.get(key, 0) for key in after if isinstance(after[key], (int, float))}


def rate(heard):
    """Reports a second between the first and the last arrival."""
    if heard["count"] < 2 or heard["last"] == heard["first"]:
        return 0.0
    return (heard["count"] - 1) / ((heard["last"] - heard["first"]) / 1000)


def describe_run(name, run):
    """A run's counts, stage by stage, and where the lost ones went."""
    text = f"{SIDES[name]}: device sent {run['sent']} ({run['send_rate']:.0f}/s)"
    host = run.get("host")
    losses = []
    if isinstance(host, dict):
        text += f", host read {host['read']}, wrote {host['sent']} (dropped {host['dropped']})"
        losses.append(("in the guest's kernel", run["sent"] - host["read"]))
        losses.append(("in the host", host["read"] - host["sent"]))
        upstream = host["sent"]
    else:
        text += ", host counts unknown"
        upstream = None
    background = run.get("background")
    # Without the host's counts, what was lost before the background was lost
    # in the guest's kernel or in the host (whose log says what it dropped).
    before_background = ("between the host and the background" if upstream is not None
                         else "in the guest's kernel or the host")
    if upstream is None:
        upstream = run["sent"]
    if background:
        text += (f", background got {background['received']}, posted {background['posted']}"
                 f" (withheld {background['withheld']})")
        losses.append((before_background, upstream - background["received"]))
        losses.append(("in the background", background["received"] - background["posted"] - background["withheld"]))
        losses.append(("between the background and the page", background["posted"] - run["received"]))
    else:
        losses.append((before_background.replace("background", "receiver"), upstream - run["received"]))
    text += f", {'background' if name == 'raw' else 'page'} received {run['received']} ({run['rate']:.0f}/s)"
    lost = [f"{count} {where}" for where, count in losses if count]
    return text + (f"; lost: {', '.join(lost)}" if lost else "; none lost")


ROUND_TRIPS = """const knob = await openDevice("Korvane Knob");
    const data = new Uint8Array([1, 2, 3, 4]);
    const times = [];
    for (let i = 0; i < args[0]; i++) {
      const answered = new Promise((r) => knob.addEventListener("inputreport", r, {once: true}));
      const start = performance.now();
      await knob.sendReport(0, data);
      await answered;
      times.push(performance.now() - start);
    }
    return times;"""

# 200 lanes, each sending the next 256-byte report as soon as its last one
# is through: the tab always has 200 reports waiting.
FLOOD = """const pad = await openDevice("Korvane Pad");
    window.stopFlood = false;
    window.flooded = 0;
    window.floodStart = performance.now();
    const report = new Uint8Array(256);
    const lane = async () => {
      while (!window.stopFlood) {
        await pad.sendReport(2, report);
        window.flooded++;
      }
    };
    window.flooding = Promise.all(Array.from({length: 200}, lane));"""


def other_tab_while_flooding(driver, page, origin, args):
    pad_tab = page.tab
    knob_tab = driver.m.command("WebDriver:NewWindow", {"type": "tab"})["handle"]
    driver.switch(knob_tab)
    driver.navigate(f"{origin}/page.html")
    driver.choose([{"vendorId": 0x1209, "productId": 2}], "Korvane Knob")
    idle = driver.run(ROUND_TRIPS, args.flood_rounds, timeout_s=600)
    driver.switch(pad_tab)
    driver.run(FLOOD)
    driver.switch(knob_tab)
    flooding = driver.run(ROUND_TRIPS, args.flood_rounds, timeout_s=600)
    driver.switch(pad_tab)
    flooded, seconds = driver.run("""window.stopFlood = true; await window.flooding;
        return [window.flooded, (performance.now() - window.floodStart) / 1000];""", timeout_s=600)
    print(f"another tab's round trip (the Knob, {args.flood_rounds} rounds):")
    for label, times in (("idle", idle), ("while another tab floods", flooding)):
        p50, p99 = percentiles(times)
        print(f"  {label}: p50 {p50:.3f} ms  p99 {p99:.3f} ms  max {max(times):.3f} ms")
    print(f"  the flooding tab meanwhile: {flooded} reports of 256 bytes in {seconds:.1f} s"
          f" ({flooded / seconds:.0f} a second)")


if __name__ == "__main__":
    main()
