#!/usr/bin/env python3
"""What the WebHID extension costs a page, measured in Firefox against uhid
devices in the device lab (the setting of tests/e2e/run_webhid.py):

- the raw native-messaging round trip of "version", and of an output report
  to the lab's Pad and its answering input report (hid_send_report, then the
  "hidRecv" event), both from a bare extension's background in the same
  browser and run (raw_extension/);
- the same output report and answer from a page through the extension
  (sendReport, then the inputreport event), and what that adds;
- input reports a page receives from the Pad sending one every millisecond
  and back to back, and how many were lost;
- another tab's round trip (an output report to the lab's Knob and its
  answering input report) idle, and while a first tab floods the Pad with
  256-byte output reports, 200 always waiting: the pages' fair share of the
  one host connection.

Usage: bench/webhid/run.py [--host BINARY] [--rounds N] [--reports N] [--flood-rounds N]
Prints one line per figure, and the machine's load; the goals (at most
0.2 ms added, none lost at 1000 reports per second, the other tab's round
trip near its idle figure while one floods) are for people to read.
"""
import argparse
import http.server
import json
import os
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
from lab_session import LabSession  # noqa: E402
from run_webhid import ADDON_ID, HOST_NAME, Driver, enter_loopback_namespace  # noqa: E402

BASELINE_ID = "webhid-bench@korvane.invalid"


class Server(http.server.ThreadingHTTPServer):
    def __init__(self, pages):
        super().__init__(("127.0.0.1", 0), Handler)
        self.pages = pages
        self.baseline = None
        self.arrived = threading.Event()
        threading.Thread(target=self.serve_forever, daemon=True).start()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path = self.server.pages / self.path.lstrip("/").split("?")[0]
        if not path.is_file():
            self.send_error(404)
            return
        body = path.read_bytes()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        self.server.baseline = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        self.server.arrived.set()
        self.send_response(204)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()

    def log_message(self, *args):
        pass


def percentiles(samples):
    ordered = sorted(samples)
    return statistics.median(ordered), ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default=str(REPO / "build" / "KorvaneDeviceHost"))
    parser.add_argument("--rounds", type=int, default=300)
    parser.add_argument("--reports", type=int, default=2000)
    parser.add_argument("--flood-rounds", type=int, default=100)
    args = parser.parse_args()
    enter_loopback_namespace()
    work = Path(tempfile.mkdtemp(prefix="korvane-webhid-bench-"))
    try:
        subprocess.run([str(REPO / "scripts/build-extension.sh"), str(work / "extension")], check=True,
                       stdout=subprocess.DEVNULL)
        pages = work / "pages"
        pages.mkdir()
        shutil.copy(REPO / "tests/e2e/webhid/page.html", pages / "page.html")
        server = Server(pages)
        baseline_extension = work / "raw_extension"
        shutil.copytree(HERE / "raw_extension", baseline_extension)
        (baseline_extension / "config.json").write_text(json.dumps({"port": server.server_address[1]}))

        lab = LabSession(work, Path(args.host).resolve())
        browser = None
        try:
            lab.connect()
            home = work / "home"
            manifests = home / ".mozilla" / "native-messaging-hosts"
            manifests.mkdir(parents=True)
            wrapper = work / "lab_host_wrapper.py"
            shutil.copy(REPO / "tests/e2e/webhid/lab_host_wrapper.py", wrapper)
            wrapper.chmod(0o755)
            (manifests / f"{HOST_NAME}.json").write_text(json.dumps({
                "name": HOST_NAME, "description": "the host in the device lab", "path": str(wrapper),
                "type": "stdio", "allowed_extensions": [ADDON_ID, BASELINE_ID]}))
            os.environ["KORVANE_WEBHID_HOST_SOCKET"] = lab.host_socket
            # Timers to the microsecond: Firefox rounds performance.now() to
            # the millisecond by default.
            browsers.FIREFOX_PREFS["privacy.reduceTimerPrecision"] = False
            browser = browsers.start_firefox(work, home, work / "extension" / "firefox")
            # The baseline first: the lab serves one host connection at a time.
            browser.marionette.command("Addon:Install", {"path": str(baseline_extension), "temporary": True})
            if not server.arrived.wait(300) or "error" in (server.baseline or {}):
                sys.exit(f"the baseline did not report: {server.baseline}")
            time.sleep(1)  # its host ends before ours starts
            figures(Driver(browser.marionette), lab, server, args)
        finally:
            if browser:
                browser.stop()
            lab.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def figures(driver, lab, server, args):
    origin = f"http://localhost:{server.server_address[1]}"
    driver.navigate(f"{origin}/page.html")
    driver.choose([{"vendorId": 0x1209, "productId": 1}], "Korvane Pad")
    times = driver.run("""const d = await deviceNamed("Korvane Pad"); await d.open();
        const data = new Uint8Array([0, 1, 2, 3, 4, 5, 6, 7]);
        const times = [];
        for (let i = 0; i < args[0]; i++) {
          const answered = new Promise((r) => d.addEventListener("inputreport", r, {once: true}));
          const start = performance.now();
          await d.sendReport(2, data);
          await answered;
          times.push(performance.now() - start);
        }
        return times;""", args.rounds, timeout_s=600)
    raw_version = percentiles(server.baseline["version"])
    raw_report = percentiles(server.baseline["report"])
    page_report = percentiles(times)
    print(f"raw native messaging, version round trip:          p50 {raw_version[0]:.3f} ms  p99 {raw_version[1]:.3f} ms")
    print(f"raw native messaging, output report and answer:    p50 {raw_report[0]:.3f} ms  p99 {raw_report[1]:.3f} ms")
    print(f"page through the extension, sendReport and answer: p50 {page_report[0]:.3f} ms  p99 {page_report[1]:.3f} ms")
    print(f"added by the extension (goal at most 0.2 ms):      p50 {page_report[0] - raw_report[0]:+.3f} ms"
          f"  p99 {page_report[1] - raw_report[1]:+.3f} ms")
    for command, label in (("burst", "one every millisecond"), ("flood", "back to back")):
        driver.run("log.reports.length = 0; window.firstAt = null;"
                   "for (const d of await navigator.hid.getDevices()) d.addEventListener('inputreport', () => "
                   "{ window.firstAt ??= performance.now(); window.lastAt = performance.now(); });")
        lab.command(f"{command} pad {args.reports}", timeout_s=600)
        got = driver.run("""await until(() => log.reports.length >= args[0], 20000);
            return [log.reports.length, window.lastAt - window.firstAt];""", args.reports, timeout_s=60)
        rate = got[0] / (got[1] / 1000) if got[1] else 0
        print(f"input reports, {label}: {got[0]} of {args.reports} received ({args.reports - got[0]} lost),"
              f" {rate:.0f} per second")
    other_tab_while_flooding(driver, origin, args)


ROUND_TRIPS = """const knob = await deviceNamed("Korvane Knob");
    if (!knob.opened) await knob.open();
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
FLOOD = """const pad = await deviceNamed("Korvane Pad");
    if (!pad.opened) await pad.open();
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


def other_tab_while_flooding(driver, origin, args):
    pad_tab = driver.current()
    knob_tab = driver.m.command("WebDriver:NewWindow", {"type": "tab"})["handle"]
    driver.switch(knob_tab)
    driver.navigate(f"{origin}/page.html")
    driver.choose([{"vendorId": 0x1209, "productId": 2}], "Korvane Knob")
    load = os.getloadavg()
    idle = driver.run(ROUND_TRIPS, args.flood_rounds, timeout_s=600)
    driver.switch(pad_tab)
    driver.run(FLOOD)
    driver.switch(knob_tab)
    flooding = driver.run(ROUND_TRIPS, args.flood_rounds, timeout_s=600)
    driver.switch(pad_tab)
    flooded, seconds = driver.run("""window.stopFlood = true; await window.flooding;
        return [window.flooded, (performance.now() - window.floodStart) / 1000];""", timeout_s=600)
    load_after = os.getloadavg()
    for label, times in (("idle", idle), ("while another tab floods", flooding)):
        p50, p99 = percentiles(times)
        print(f"another tab's round trip, {label}: p50 {p50:.3f} ms  p99 {p99:.3f} ms  max {max(times):.3f} ms")
    print(f"the flooding tab meanwhile: {flooded} reports of 256 bytes in {seconds:.1f} s"
          f" ({flooded / seconds:.0f} a second)")
    print(f"machine load average (1, 5, 15 min): {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} before,"
          f" {load_after[0]:.1f} {load_after[1]:.1f} {load_after[2]:.1f} after, on {os.cpu_count()} cores")


if __name__ == "__main__":
    main()
