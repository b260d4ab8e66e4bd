#!/usr/bin/env python3
"""End-to-end test with real browsers: installs the host with
scripts/install-host.sh into a fresh HOME, starts headless Chromium and
Firefox with the test extension (tests/e2e/extension), lets the extension talk
to the real host binary and report to a loopback HTTP server, then checks the
hosts' exits, what was left running, and the uninstall.

Usage: run_e2e.py [--host BINARY] [--browsers chromium,firefox]
                  [--scenarios a,b,...] [--keep]
       run_e2e.py --installed [...]
With --installed the host is the one the Debian package installed, found
through the manifests it installed, with no install-host.sh: the test
extension then takes the WebHID extension's identity (its add-on id, its
Chromium key), which those manifests allow.
Runs itself inside a new network namespace with loopback only (as root, or
without root inside a user namespace of its own).
The last line of its output is "N passed, M failed"; the exit status is 1 when
anything failed.
"""
import argparse
import base64
import glob
import hashlib
import json
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import browsers
import processes
from harness_server import HarnessServer
from pty_port import PtyPort

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
HOST_NAME = "com.korvane.device_host"
FIREFOX_ADDON_ID = "device-host-e2e@korvane.invalid"
# The installer always allows the repository's WebHID extension too.
WEBHID_FIREFOX_ID = "webhid@korvane.dev"
WEBHID_CHROMIUM_ORIGIN = "chrome-extension://pmgipppkleachgcilafchndkaedgoopl/"
# What the Debian package installs.
PACKAGED_HOST = "/usr/lib/korvane-device-host/KorvaneDeviceHost"

# Scenarios by the commands they need beyond "version" and "reset". A group
# runs when the host answers its command; the output names those left out.
HOST_SCENARIOS = ["version", "reset", "malformed", "disconnect"]
SCENARIOS_NEEDING = {
    "hid_list": ["hid_list"],
    "serial_list": ["serial_list", "serial_pty", "serial_hang_up", "disconnect_open_port"],
    "hid_recv_start": ["hid_recv"],
    "device_watch_start": ["device_watch", "disconnect_watching"],
    "serial_list_details": ["serial_signals"],
}

# The browser kills a host still running about 2 s after the disconnect; a
# host that ends by itself does so long before.
HOST_EXIT_BOUND_S = 1.5
RUN_TIMEOUT_S = 90


def commands_answered(host, commands):
    """Which of `commands` the host binary answers, asked over its pipes."""
    frames = b""
    for index, command in enumerate(commands):
        body = json.dumps([str(index), [command]]).encode()
        frames += struct.pack("=I", len(body)) + body
    out = subprocess.run([host], input=frames, capture_output=True, timeout=10).stdout
    answered = set()
    while len(out) >= 4:
        (length,) = struct.unpack("=I", out[:4])
        frame = json.loads(out[4:4 + length])
        # Events may come too ("device_watch_start" starts watching).
        if frame[0] == "@":
            answered.add(commands[int(frame[1])])
        out = out[4 + length:]
    return answered


def default_scenarios(host):
    answered = commands_answered(host, list(SCENARIOS_NEEDING))
    chosen = list(HOST_SCENARIOS)
    for command, scenarios in SCENARIOS_NEEDING.items():
        if command in answered:
            chosen += scenarios
    return chosen


class Tally:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def record(self, ok, what, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
        print(f"{'PASS' if ok else 'FAIL'}  {what}{': ' + str(detail) if detail else ''}", flush=True)


def chromium_extension_id(manifest):
    key = base64.b64decode(json.loads(manifest.read_text())["key"])
    digest = hashlib.sha256(key).hexdigest()[:32]
    return "".join(chr(ord("a") + int(c, 16)) for c in digest)


def enter_loopback_namespace():
    """Re-runs this script in a network namespace of its own with only
    loopback up, so that neither browser can reach any network."""
    if os.environ.get("KORVANE_E2E_NETNS") == "1":
        return
    os.environ["KORVANE_E2E_NETNS"] = "1"
    script = 'ip link set lo up && exec "$0" "$@"'
    # Without root, a user namespace of its own grants what bringing up
    # loopback needs.
    as_root = ["-r"] if os.geteuid() != 0 else []
    os.execvp("unshare", ["unshare", *as_root, "-n", "sh", "-c", script, sys.executable, *sys.argv])


# --- install ------------------------------------------------------------------

def run_installer(home, *args):
    env = dict(os.environ, HOME=str(home))
    env.pop("XDG_CONFIG_HOME", None)
    env.pop("XDG_DATA_HOME", None)
    return subprocess.run([str(REPO / "scripts" / "install-host.sh"), *args], env=env,
                          capture_output=True, text=True)


def install(tally, home, host, chromium_id):
    args = ["--binary", str(host), "--chrome-extension", chromium_id,
            "--firefox-extension", FIREFOX_ADDON_ID]
    first = run_installer(home, *args)
    tally.record(first.returncode == 0, "install: per-user install", first.stderr.strip())
    if first.returncode != 0:
        return None
    record_path = home / ".local/share/korvane-device-host/install-record"
    record = record_path.read_text().splitlines()
    installed = [line[5:] for line in record if line.startswith("file ")]
    dirs = [line[4:] for line in record if line.startswith("dir ")]
    binary = str(home / ".local/share/korvane-device-host/KorvaneDeviceHost")

    problems = []
    for path in installed:
        if path.endswith(".json"):
            manifest = json.loads(Path(path).read_text())
            allowed = manifest.get("allowed_extensions") or manifest.get("allowed_origins")
            if manifest["name"] != HOST_NAME or Path(path).name != HOST_NAME + ".json" \
                    or manifest["path"] != binary or manifest["type"] != "stdio":
                problems.append(f"{path}: {manifest}")
            if allowed not in ([WEBHID_FIREFOX_ID, FIREFOX_ADDON_ID],
                               [WEBHID_CHROMIUM_ORIGIN, f"chrome-extension://{chromium_id}/"]):
                problems.append(f"{path}: allows {allowed}")
    manifests = [p for p in installed if p.endswith(".json")]
    tally.record(not problems and len(manifests) == 6,
                 "install: six manifests naming the installed binary",
                 "; ".join(problems) or f"{len(manifests)} manifests")

    again = run_installer(home, *args)
    changed = [line for line in again.stdout.splitlines() if line.startswith("wrote")]
    tally.record(again.returncode == 0 and not changed, "install: a second run changes nothing",
                 "; ".join(changed))
    return {"binary": binary, "files": installed, "dirs": dirs, "record": record_path,
            "browsers_ran": False}


def uninstall(tally, home, installation):
    result = run_installer(home, "--uninstall")
    left = [path for path in installation["files"] + [str(installation["record"])] if os.path.exists(path)]
    tally.record(result.returncode == 0 and not left, "uninstall: every installed file removed",
                 result.stderr.strip() + "; ".join(left))
    # Folders the install made go too, unless a browser has since put its
    # own files there (the Chromium profile holds the manifest folder).
    empty_left = [d for d in installation["dirs"] if os.path.isdir(d) and not os.listdir(d)]
    profile_kept = (home / ".config/chromium/Default").is_dir() or not installation["browsers_ran"]
    tally.record(not empty_left and profile_kept, "uninstall: its folders gone, browser profiles kept",
                 ", ".join(empty_left))


# --- one browser --------------------------------------------------------------

def harness_steps(port, spare, binary, watch):
    """What the extension can ask the harness to do, by step name."""
    rng = random.Random(1)

    def pty_stream(_body):
        """Keeps bytes coming on the port until the host has ended, so that
        the host shuts down in the middle of receiving."""
        def stream():
            while not watch["exited"].is_set():
                port.write(bytes(rng.randrange(256) for _ in range(64)), 1, timeout=0.05)
        watch["exited"].clear()
        threading.Thread(target=stream, daemon=True).start()
        return {}

    def host_pids(_body):
        watch["since"] = time.monotonic()
        return {"pids": processes.running_executable(binary)}

    def await_host_exit(body):
        since = watch["since"]
        deadline = since + 3.5
        while any(processes.is_running(pid) for pid in body["pids"]) and time.monotonic() < deadline:
            time.sleep(0.002)
        elapsed = time.monotonic() - since
        running = [pid for pid in body["pids"] if processes.is_running(pid)]
        watch["exited"].set()
        ok = not running and elapsed < HOST_EXIT_BOUND_S
        detail = f"host ended {elapsed * 1000:.0f} ms after the disconnect" if not running \
            else f"host {running} still running {elapsed:.1f} s after the disconnect"
        return {"ok": ok, "detail": detail}

    def pty_write(body):
        port.drain()
        data = bytes(range(256)) + bytes(rng.randrange(256) for _ in range(body["length"] - 256))
        written = port.write(data, body["pieces"])
        return {"data": base64.b64encode(data[:written]).decode()}

    def pty_read(body):
        return {"data": base64.b64encode(port.read(body["length"], body["timeoutMs"] / 1000)).decode()}

    return {"host-pids": host_pids, "await-host-exit": await_host_exit,
            "pty-write": pty_write, "pty-stream": pty_stream, "pty-read": pty_read,
            "pty-settings": lambda _body: port.settings(),
            "hang-up-spare": lambda _body: spare.close() or {}}


def listed_serial_ports():
    """The serial ports this machine has: ttys with a driver bound behind
    them, less the 8250 driver's placeholders for UARTs that are not there
    (type 0). Pseudo-terminals and consoles have no driver link."""
    names = []
    for tty in glob.glob("/sys/class/tty/*"):
        if not os.path.exists(f"{tty}/device/driver"):
            continue
        if os.path.exists(f"{tty}/type") and Path(f"{tty}/type").read_text().strip() == "0":
            continue
        names.append("/dev/" + os.path.basename(tty))
    return sorted(names)


def prepare_extension(work, browser, server_port, scenarios, pty_name, spare_name, as_webhid=False):
    extension = work / f"extension-{browser}"
    shutil.copytree(HERE / "extension", extension,
                    ignore=shutil.ignore_patterns("manifest.*.json"))
    manifest = json.loads((HERE / "extension" / f"manifest.{browser}.json").read_text())
    if as_webhid and browser == "firefox":
        manifest["browser_specific_settings"]["gecko"]["id"] = WEBHID_FIREFOX_ID
    elif as_webhid:
        manifest["key"] = json.loads((REPO / "extension" / "manifest.chromium.json").read_text())["key"]
    (extension / "manifest.json").write_text(json.dumps(manifest, indent=1))
    config = {
        "port": server_port, "hostName": HOST_NAME, "scenarios": scenarios,
        "serialPort": pty_name, "spareSerialPort": spare_name, "hidrawCount": len(glob.glob("/dev/hidraw*")),
        "serialPortsPresent": listed_serial_ports(),
    }
    (extension / "config.json").write_text(json.dumps(config, indent=1))
    return extension


def run_browser(tally, name, work, home, binary, scenarios, as_webhid=False):
    port, spare = PtyPort(), PtyPort()
    watch = {"since": time.monotonic(), "exited": threading.Event()}
    server = HarnessServer(harness_steps(port, spare, binary, watch))
    extension = prepare_extension(work, name, server.port, scenarios, port.name, spare.name, as_webhid)
    browser = None
    try:
        started = time.monotonic()
        try:
            browser = browsers.start_chromium(work, home, extension) if name == "chromium" \
                else browsers.start_firefox(work, home, extension)
        except Exception as error:
            tally.record(False, f"{name}: start with the test extension", str(error))
            return
        finished = server.done.wait(RUN_TIMEOUT_S)
        elapsed = time.monotonic() - started
        for result in server.results:
            tally.record(result["ok"], f"{name}: {result['scenario']} ({result['ms']} ms)", result["detail"])
        ran = [result["scenario"] for result in server.results]
        missing = [s for s in scenarios if s not in ran]
        tally.record(finished and not missing, f"{name}: every scenario reported ({elapsed:.1f} s from start)",
                     "did not report: " + ", ".join(missing) if missing else "")
        if not finished or missing:
            print(f"---- last lines of the {name} output ----\n" + "\n".join(browser.log().splitlines()[-25:]))
        try:
            check_host_logs(tally, name, browser.host_log())
        except Exception as error:
            tally.record(False, f"{name}: every host logged its shutdown", f"could not read the log: {error}")
    finally:
        leftovers = browser.stop() if browser else []
        server.stop()
        watch["exited"].set()  # ends a byte stream that a failed scenario left running
        port.close()
        spare.close()
    hosts = processes.running_executable(binary)
    tally.record(not leftovers and not hosts, f"{name}: stopped, no browser or host process left",
                 "; ".join(leftovers + [f"host {pid}" for pid in hosts]))


def check_host_logs(tally, name, log):
    """Every host the browser started wrote its startup line and, having ended
    by itself rather than being killed, its shutdown line."""
    starts = log.count("Korvane Device NMH startup")
    stops = log.count("Korvane Device NMH shutdown")
    tally.record(starts > 0 and starts == stops, f"{name}: every host logged its shutdown",
                 f"{starts} started, {stops} shut down")
    # A host built with sanitizers reports its findings on the same stream.
    findings = [line for line in log.splitlines() if "Sanitizer" in line or "runtime error:" in line]
    tally.record(not findings, f"{name}: no sanitizer report from a host", "; ".join(findings[:3]))


def main():
    # SIGTERM ends the run through its cleanup, as Ctrl-C does.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped by SIGTERM"))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default=str(REPO / "build" / "KorvaneDeviceHost"))
    parser.add_argument("--browsers", default="chromium,firefox")
    parser.add_argument("--scenarios", help="comma-separated (default: all the host has commands for)")
    parser.add_argument("--keep", action="store_true", help="keep the run's folder")
    parser.add_argument("--installed", action="store_true",
                        help="the host the Debian package installed, through its manifests")
    args = parser.parse_args()
    if args.installed:
        args.host = PACKAGED_HOST
    if not os.access(args.host, os.X_OK):
        sys.exit(f"no host binary at {args.host}")
    enter_loopback_namespace()

    if args.scenarios:
        scenarios = [s for s in args.scenarios.split(",") if s]
    else:
        scenarios = default_scenarios(args.host)
    every = HOST_SCENARIOS + [s for group in SCENARIOS_NEEDING.values() for s in group]
    not_run = [s for s in every if s not in scenarios]
    print(f"scenarios: {', '.join(scenarios)}")
    if not_run:
        print(f"not run: {', '.join(not_run)}" + ("" if args.scenarios else " (the host lacks their commands)"))

    tally = Tally()
    work = Path(tempfile.mkdtemp(prefix="korvane-e2e-"))
    home = work / "home"
    home.mkdir()
    try:
        if args.installed:
            for name in args.browsers.split(","):
                run_browser(tally, name, work, home, args.host, scenarios, as_webhid=True)
            installation = None
        else:
            installation = install(tally, home, Path(args.host).resolve(),
                                   chromium_extension_id(HERE / "extension" / "manifest.chromium.json"))
        if installation:
            for name in args.browsers.split(","):
                run_browser(tally, name, work, home, installation["binary"], scenarios)
                installation["browsers_ran"] |= name == "chromium"
            uninstall(tally, home, installation)
    finally:
        if args.keep:
            print(f"run folder kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    print(f"{tally.passed} passed, {tally.failed} failed")
    return 1 if tally.failed else 0


if __name__ == "__main__":
    sys.exit(main())
