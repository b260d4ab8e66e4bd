#!/usr/bin/env python3
"""The WebHID extension end to end: real Firefox with the built extension, a
page of ours that uses navigator.hid as WebHID pages do, the chooser clicked
through Marionette as a user clicks it, and real hidraw devices: uhid devices
in the device lab, answered by tests/e2e/webhid/lab_guest.py, with the real
host running there. The browser starts tests/e2e/webhid/lab_host_wrapper.py
as its host, which carries the host's standard input and output to the lab
over a virtio port. Then Chromium with the same extension, which must leave
the browser's own navigator.hid alone.

Usage: run_webhid.py [--host BINARY] [--browsers firefox,chromium] [--keep]
       run_webhid.py --installed [--keep]
With --installed, what the Debian package installed: the host the lab runs
is the package's (the guest sees this machine's files), and Firefox uses the
extension the package put in its system scope, as a user's Firefox does;
only the wrapper that carries the pipes into the lab stands in for the
package's own manifest. Chromium is left out: the package installs no
Chromium extension.
The last line of its output is "N passed, M failed"; the exit status is 1
when anything failed.
"""
import argparse
import functools
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE / "webhid"))

import browsers  # noqa: E402
import hostile_pages  # noqa: E402
import processes  # noqa: E402
from run_e2e import Tally, commands_answered  # noqa: E402
from lab_session import LabSession  # noqa: E402

HOST_NAME = "com.korvane.device_host"
ADDON_ID = "webhid@korvane.dev"
CHROMIUM_ID = "pmgipppkleachgcilafchndkaedgoopl"  # from the "key" in extension/manifest.chromium.json
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def enter_loopback_namespace():
    """Runs the rest in a network namespace with loopback only."""
    if os.environ.get("KORVANE_E2E_NETNS") == "1":
        return
    os.environ["KORVANE_E2E_NETNS"] = "1"
    as_root = ["-r"] if os.geteuid() != 0 else []
    os.execvp("unshare", ["unshare", *as_root, "-n", "sh", "-c", 'ip link set lo up && exec "$0" "$@"',
                          sys.executable, *sys.argv])


def serve_pages(folder):
    handler = functools.partial(QuietHandler, directory=str(folder))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    """Serves the pages; "csp-sandbox" in the query serves one as sites serve
    untrusted uploads: sandboxed, its origin opaque."""

    def end_headers(self):
        if "csp-sandbox" in self.path.partition("?")[2]:
            self.send_header("Content-Security-Policy", "sandbox allow-scripts")
        super().end_headers()

    def log_message(self, *args):
        pass


# --- Marionette, as a user --------------------------------------------------

class Driver:
    def __init__(self, marionette):
        self.m = marionette

    def navigate(self, url):
        self.m.command("WebDriver:Navigate", {"url": url})

    def run(self, body, *args, timeout_s=30):
        """Runs async JavaScript `body` (its `args` as `args`) in the page and
        returns what it returns; a thrown error comes back as {"thrown": text}."""
        self.m.command("WebDriver:SetTimeouts", {"script": int(timeout_s * 1000)})
        self.m.sock.settimeout(max(30.0, timeout_s + 10))
        script = ("const done = arguments[arguments.length - 1]; const args = arguments[0];"
                  f"(async () => {{ {body} }})().then(done, (e) => done({{thrown: String(e)}}));")
        return self.m.command("WebDriver:ExecuteAsyncScript", {"script": script, "args": [list(args)]})["value"]

    def find_all(self, css):
        found = self.m.command("WebDriver:FindElements", {"using": "css selector", "value": css})
        found = found.get("value", found) if isinstance(found, dict) else found
        return [item[ELEMENT] for item in found]

    def click(self, element):
        self.m.command("WebDriver:ElementClick", {"id": element})

    def enabled(self, element):
        return self.m.command("WebDriver:IsElementEnabled", {"id": element})["value"]

    def text(self, element):
        return self.m.command("WebDriver:GetElementText", {"id": element})["value"]

    def handles(self):
        found = self.m.command("WebDriver:GetWindowHandles")
        return found.get("value", found) if isinstance(found, dict) else found

    def switch(self, handle):
        self.m.command("WebDriver:SwitchToWindow", {"handle": handle, "focus": True})

    def current(self):
        return self.m.command("WebDriver:GetWindowHandle")["value"]

    def wait_for(self, find, timeout_s=20):
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline:
            found = find()
            if found:
                return found
            time.sleep(0.1)
        return None

    def choose(self, filters, pick):
        """Clicks the page's button (a real click: user activation), then in
        the chooser window clicks the device named `pick` and Connect, or
        Cancel when `pick` is None. Returns the options the chooser showed
        and what requestDevice gave the page."""
        page = self.current()
        self.run("setRequest(args[0]);", {"filters": filters})
        before = set(self.handles())
        self.click(self.find_all("#request")[0])
        popup = self.wait_for(lambda: [h for h in self.handles() if h not in before])
        if not popup:
            self.switch(page)
            return None, self.run("return await window.pending;", timeout_s=5)
        self.switch(popup[0])
        options = self.wait_for(lambda: self.find_all('[role="option"]'), timeout_s=10) or []
        names = [self.text(option) for option in options]
        if pick is None:
            self.click(self.button("Cancel"))
        else:
            chosen = [option for option, name in zip(options, names) if pick in name]
            if chosen:
                self.click(chosen[0])
            # Connect is enabled a moment after a selection: a user waits.
            connect = self.button("Connect")
            self.wait_for(lambda: self.enabled(connect), timeout_s=10)
            self.click(connect)
        self.switch(page)
        return names, self.run("return await window.pending;")

    def button(self, label):
        for element in self.find_all("button"):
            if self.text(element) == label:
                return element
        raise RuntimeError(f"no button {label}")


# --- the scenarios ------------------------------------------------------------

def kill_browser_host(wrapper):
    for pid in [int(name) for name in os.listdir("/proc") if name.isdigit()]:
        if str(wrapper) in processes.command_line(pid):
            os.kill(pid, signal.SIGKILL)


def scenarios(driver, lab, wrapper, origin, other_origin, tally, work):
    page = f"{origin}/page.html"
    driver.navigate(page)

    def check(what, ok, detail=""):
        """`ok` is a function of nothing: a result of the wrong shape (a
        script that threw, say) fails the check rather than the run."""
        try:
            passed = bool(ok())
        except (IndexError, KeyError, TypeError, AttributeError):
            passed = False
        tally.record(passed, f"firefox: {what}", "" if passed else detail)

    refused = driver.run("return await failure(navigator.hid.requestDevice({filters: []}));")
    check("requestDevice without a user gesture is a SecurityError", lambda: refused.startswith("SecurityError"), refused)

    names, result = driver.choose([], None)
    offered = sorted(name.split("(")[0].strip() for name in names or [])
    check("the chooser offers every usable device, no keyboard, mouse or security key, and Cancel gives []",
          lambda: offered == ["Korvane Keys", "Korvane Knob", "Korvane Pad"] and result == {"ok": True, "devices": []},
          f"offered {names}, page got {result}")

    names, result = driver.choose([{"vendorId": 0x1209, "productId": 1}], "Korvane Pad")
    check("the chooser lists what the filters match, and Connect gives the chosen device",
          lambda: len(names or []) == 1 and result == {"ok": True, "devices": ["Korvane Pad"]}, f"{names}, {result}")

    driver.navigate(page)
    granted = driver.run("return (await navigator.hid.getDevices()).map((d) => d.productName);")
    check("the grant holds across a reload (getDevices)", lambda: granted == ["Korvane Pad"], granted)

    # Frames: one of the page's own origin shares its grants; a frame of
    # another origin gets no navigator.hid at all.
    driver.run("""for (const url of ["/page.html?frame", args[0] + "/page.html?frame"]) {
          const frame = document.createElement("iframe");
          frame.src = url;
          document.body.append(frame);
          await new Promise((r) => frame.addEventListener("load", r));
        }""", other_origin)
    frames = driver.find_all("iframe")
    seen = []
    for frame in frames:
        driver.m.command("WebDriver:SwitchToFrame", {"id": {ELEMENT: frame}})
        seen.append(driver.run("""if (!("hid" in navigator)) return "no navigator.hid";
            return (await navigator.hid.getDevices()).map((d) => d.productName);"""))
        driver.m.command("WebDriver:SwitchToParentFrame")
    check("a same-origin frame shares the page's grants; a cross-origin frame has no navigator.hid",
          lambda: seen == [["Korvane Pad"], "no navigator.hid"], seen)
    driver.navigate(page)

    described = driver.run("""const d = await deviceNamed("Korvane Pad"); const c = d.collections[0];
        return [d.vendorId, d.productId, c.usagePage, c.usage, c.inputReports[0].reportId,
                c.outputReports[0].reportId, c.featureReports[0].reportId, Object.isFrozen(d.collections)];""")
    check("the device describes itself (ids, collections by report ID)",
          lambda: described == [0x1209, 1, 0xff00, 1, 1, 2, 3, True], described)

    answer = driver.run("""const d = await deviceNamed("Korvane Pad"); await d.open();
        const long = Uint8Array.from({length: 256}, (_, i) => i);
        await d.sendReport(2, long);
        await until(() => log.reports.length > 0);
        await d.sendFeatureReport(3, new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]));
        const feature = await d.receiveFeatureReport(3);
        return [d.opened, log.reports[0], Array.from(new Uint8Array(feature.buffer))];""")
    check("numbered reports both ways: a 256-byte output report, its answer as an event with the ID apart",
          lambda: answer[0] is True and answer[1] == {"device": "Korvane Pad", "reportId": 1,
                                                         "data": [0, 1, 0, 1, 2, 3, 4, 5]}, answer)
    check("feature reports both ways by ID, read back with the ID in byte 0",
          lambda: answer[2] == [3, 1, 2, 3, 4, 5, 6, 7, 8], answer)

    driver.run("log.reports.length = 0;")
    lab.command("burst pad 300")
    order = driver.run("""await until(() => log.reports.length >= 300, 20000);
        return log.reports.map((r) => r.data[0] | (r.data[1] << 8));""")
    check("input reports arrive as events, every one, in order (300 at 1 ms)",
          lambda: order == list(range(300)), f"{len(order or [])} reports: {order if not isinstance(order, list) else order[:5]}")

    names, result = driver.choose([{"vendorId": 0x1209, "productId": 2}], "Korvane Knob")
    knob = driver.run("""const d = await deviceNamed("Korvane Knob"); await d.open(); log.reports.length = 0;
        await d.sendReport(0, new Uint8Array([1, 2, 3, 4]));
        await until(() => log.reports.length > 0);
        await d.sendFeatureReport(0, new Uint8Array([9, 8, 7, 6]));
        const feature = await d.receiveFeatureReport(0);
        return [log.reports[0], Array.from(new Uint8Array(feature.buffer)),
                await failure(d.sendReport(1, new Uint8Array([1])))];""")
    check("unnumbered reports both ways (report ID 0)", lambda: knob[0] == {
        "device": "Korvane Knob", "reportId": 0, "data": [4, 3, 2, 1]}, knob)
    check("unnumbered feature reports: byte 0 is 0, then the data", lambda: knob[1] == [0, 9, 8, 7, 6], knob)
    check("a report ID the device does not use is refused (NotAllowedError)",
          lambda: knob[2].startswith("NotAllowedError"), knob)

    names, result = driver.choose([{"usagePage": 0xff00}], "Korvane Keys")
    keys = driver.run("""const d = await deviceNamed("Korvane Keys"); await d.open(); log.reports.length = 0;
        const keyboard = d.collections.find((c) => c.usagePage === 1);
        const refused = await failure(d.sendReport(1, new Uint8Array([1])));
        await d.sendReport(2, new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]));
        await until(() => log.reports.length > 0);
        return [keyboard.usage, keyboard.inputReports.length, keyboard.outputReports.length, refused,
                log.reports.map((r) => [r.reportId, r.data])];""")
    lab.command("input keys 010000040000000000")
    lab.command("input keys 020102030405060708")
    delivered = driver.run("""await until(() => log.reports.length >= 2, 3000);
        return log.reports.map((r) => r.reportId);""")
    check("a keyboard's vendor collection works both ways; its keyboard reports are neither shown, sent nor delivered",
          lambda: keys[:3] == [6, 0, 0] and keys[3].startswith("NotAllowedError")
          and keys[4] == [[2, [8, 7, 6, 5, 4, 3, 2, 1]]] and delivered == [2, 2], f"{keys}, then {delivered}")

    # A second tab of the same site: sees the grants, cannot take an open device.
    first = driver.current()
    second = driver.m.command("WebDriver:NewWindow", {"type": "tab"})["handle"]
    driver.switch(second)
    driver.navigate(page)
    tab = driver.run("""const d = await deviceNamed("Korvane Pad");
        return [d ? d.productName : null, await failure(d.open())];""")
    check("a second tab sees the site's devices but cannot open one the first tab holds",
          lambda: tab[0] == "Korvane Pad" and tab[1].startswith("NotAllowedError"), tab)
    driver.switch(first)
    lab.command("input pad 01ffff0000000000ff")
    driver.run("await until(() => log.reports.some((r) => r.data[0] === 0xff), 3000);")
    driver.switch(second)
    leaked = driver.run("return log.reports.length;")
    check("input reports reach only the tab that opened the device", lambda: leaked == 0, leaked)
    driver.switch(first)
    driver.m.command("WebDriver:CloseWindow")
    driver.switch(second)
    reopened = driver.run("""const d = await deviceNamed("Korvane Pad");
        for (let i = 0; i < 50; i++) {
          if (await failure(d.open()) === "resolved") return true;
          await new Promise((r) => setTimeout(r, 100));
        }
        return false;""")
    check("closing a tab closes what it opened: the other tab can open it now", lambda: reopened is True, reopened)

    lab.command("unplug pad")
    lab.command("unplug knob")
    gone = driver.run("""await until(() => log.connection.length >= 2);
        const d = (await navigator.hid.getDevices()).map((x) => x.productName).sort();
        return [log.connection.slice().sort(), d];""")
    check("unplugging gives disconnect events (the open device closed) and getDevices leaves them out",
          lambda: gone == [[["disconnect", "Korvane Knob", False], ["disconnect", "Korvane Pad", False]], ["Korvane Keys"]],
          gone)
    driver.run("log.connection.length = 0;")
    lab.command("plug pad")
    lab.command("plug knob")
    back = driver.run("""await until(() => log.connection.length >= 1);
        await new Promise((r) => setTimeout(r, 1000));
        return [log.connection, (await navigator.hid.getDevices()).map((x) => x.productName).sort()];""")
    check("plugging in gives connect for a device whose grant holds (serial number), "
          "none for one without a serial number", lambda: back == [[["connect", "Korvane Pad"]], ["Korvane Keys", "Korvane Pad"]],
          back)

    # The background is an event page, which Firefox suspends when idle (the
    # profile shortens that to 2 s): a device held open must outlive it.
    idle = driver.run("""const d = await deviceNamed("Korvane Pad"); await d.open(); log.reports.length = 0;
        await new Promise((r) => setTimeout(r, 8000));
        await d.sendReport(2, new Uint8Array([5]));
        await until(() => log.reports.length > 0);
        const result = [d.opened, log.reports.length];
        await d.close();
        return result;""", timeout_s=40)
    check("an open device outlives the background's idle time", lambda: idle == [True, 1], idle)

    hostile_page_scenarios(driver, origin, work, check)

    driver.navigate(f"{other_origin}/page.html")
    elsewhere = driver.run("return (await navigator.hid.getDevices()).length;")
    check("another origin sees none of these grants", lambda: elsewhere == 0, elsewhere)

    driver.navigate(page)
    driver.run("""const d = await deviceNamed("Korvane Pad"); await d.open(); window.held = d;""")
    # The host process the browser started dies (the wrapper stands for it
    # here; the lab's host then sees the hang-up and is ended).
    kill_browser_host(wrapper)
    lost = driver.run("""await until(() => log.connection.length >= 3);
        return [log.connection.map((c) => c.slice(0, 2)).sort(), held.opened,
                await failure(held.sendReport(2, new Uint8Array(1)))];""")
    check("the host going away: every granted device disconnects, the open one closes",
          lambda: lost[0] == [["disconnect", "Korvane Keys"], ["disconnect", "Korvane Knob"],
                              ["disconnect", "Korvane Pad"]] and lost[1] is False
          and lost[2].startswith("InvalidStateError"), lost)
    again = driver.run("""const d = await deviceNamed("Korvane Pad");
        await d.open(); log.reports.length = 0; await d.sendReport(2, new Uint8Array([7]));
        await until(() => log.reports.length > 0);
        return [d === held, log.reports.length, (await navigator.hid.getDevices()).map((x) => x.productName).sort()];""")
    check("the next call starts the host again; the device comes back as a new object and works",
          lambda: again[:2] == [False, 1], again)
    check("the grant of the device without a serial number ended with the host; the others hold",
          lambda: again[2] == ["Korvane Keys", "Korvane Pad"], again)

    # The grants page: the site's devices listed, one revoked with its button.
    driver.m.command("Marionette:SetContext", {"value": "chrome"})
    grants_page = driver.m.command("WebDriver:ExecuteScript", {"script":
        f"return WebExtensionPolicy.getByID('{ADDON_ID}').getURL('options/grants.html');", "args": []})["value"]
    driver.m.command("Marionette:SetContext", {"value": "content"})
    driver.navigate(grants_page)
    listed = driver.wait_for(lambda: [driver.text(item) for item in driver.find_all("section")]) or []
    # Each device's line has one button: the Revoke of the Pad's line.
    lines = [(driver.text(item), button) for item, button in zip(driver.find_all("li"), driver.find_all("li button"))]
    for text, button in lines:
        if "Korvane Pad" in text:
            driver.click(button)
            time.sleep(0.5)
    driver.navigate(page)
    after_revoke = driver.run("return (await navigator.hid.getDevices()).map((d) => d.productName);")
    check("the grants page lists the site's devices and revokes one",
          lambda: any(origin in text and "Korvane Pad" in text and "Korvane Keys" in text for text in listed)
          and after_revoke == ["Korvane Keys"], f"{listed}, then {after_revoke}")


def hostile_page_scenarios(driver, origin, work, check):
    """What a hostile page tries (tests/e2e/webhid/hostile_pages.py). The
    grants of the Pad and the Keys hold here; the Knob's is made anew, and
    holds on to the end."""
    hostile_pages.opaque_documents(driver, origin, check)
    page = f"{origin}/page.html"
    driver.navigate(page)
    pad_tab = driver.current()
    driver.run("""const d = await deviceNamed("Korvane Pad"); await d.open();""")
    knob_tab = driver.m.command("WebDriver:NewWindow", {"type": "tab"})["handle"]
    driver.switch(knob_tab)
    driver.navigate(page)
    driver.choose([{"vendorId": 0x1209, "productId": 2}], "Korvane Knob")
    driver.run("""window.knob = await deviceNamed("Korvane Knob"); await window.knob.open();""")
    tabs = {"pad": pad_tab, "knob": knob_tab}
    hostile_pages.forged_reports(driver, tabs, check)
    hostile_pages.flood_bound(driver, tabs, os.environ["KORVANE_WEBHID_TRACE"],
                              os.environ["KORVANE_WEBHID_HOLD"], check)
    driver.switch(knob_tab)
    driver.m.command("WebDriver:CloseWindow")
    driver.switch(pad_tab)
    hostile_pages.one_chooser_per_tab(driver, origin, check)


# --- the browsers ---------------------------------------------------------------

def run_firefox(tally, work, lab, origin, other_origin, extension, keep_log):
    """`extension` None: the one installed in Firefox's system scope."""
    home = work / "home"
    manifests = home / ".mozilla" / "native-messaging-hosts"
    manifests.mkdir(parents=True)
    wrapper = work / "lab_host_wrapper.py"
    shutil.copy(HERE / "webhid" / "lab_host_wrapper.py", wrapper)
    wrapper.chmod(0o755)
    (manifests / f"{HOST_NAME}.json").write_text(json.dumps({
        "name": HOST_NAME, "description": "the host in the device lab", "path": str(wrapper),
        "type": "stdio", "allowed_extensions": [ADDON_ID]}))
    os.environ["KORVANE_WEBHID_HOST_SOCKET"] = lab.host_socket
    os.environ["KORVANE_WEBHID_TRACE"] = str(work / "host-requests.jsonl")
    os.environ["KORVANE_WEBHID_HOLD"] = str(work / "hold-host-requests")
    browsers.FIREFOX_PREFS["extensions.background.idle.timeout"] = 2000  # milliseconds
    if extension is None:
        # Marionette's recommended preferences would leave the system scope
        # out of extensions.enabledScopes from the second start on.
        browsers.FIREFOX_PREFS["remote.prefs.recommended"] = False
    browser = browsers.start_firefox(work, home, extension)
    try:
        scenarios(Driver(browser.marionette), lab, wrapper, origin, other_origin, tally, work)
    except Exception as error:  # a scenario that cannot go on fails the run
        tally.record(False, "firefox: the scenarios ran to their end", repr(error))
        print("\n".join(browser.log().splitlines()[-30:]))
    finally:
        browser.stop()


def run_chromium(tally, work, origin, extension):
    """Chromium has navigator.hid of its own: the extension must install
    nothing. A frame of our page that no content script runs in (srcdoc)
    prints the getter with its own, untouched Function.prototype.toString."""
    home = work / "chromium-home"
    home.mkdir()
    command = [browsers.CHROMIUM, *browsers.CHROMIUM_FLAGS, f"--user-data-dir={home / 'profile'}",
               f"--load-extension={extension}", "--virtual-time-budget=5000", "--dump-dom",
               f"{origin}/chromium.html"]
    result = subprocess.run(command, env=browsers.browser_env(home), capture_output=True, text=True, timeout=120)
    found = result.stdout.split('<pre id="result">')[-1].split("</pre>")[0] if '<pre id="result">' in result.stdout else ""
    # The extension did load, under the id its public key gives it.
    try:
        settings = json.loads((home / "profile" / "Default" / "Preferences").read_text())["extensions"]["settings"]
        loaded = settings.get(CHROMIUM_ID, {}).get("path") == str(extension)
    except (OSError, KeyError, ValueError):
        loaded = False
    tally.record(loaded, f"chromium: the extension loads as {CHROMIUM_ID}")
    tally.record(found == "native native native", "chromium: the browser's own navigator.hid, untouched",
                 found or result.stdout[-500:] + result.stderr[-1500:])


CHROMIUM_PAGE = """<!DOCTYPE html><meta charset="utf-8"><title>check</title><pre id="result"></pre>
<iframe srcdoc="<p>clean</p>"></iframe>
<script>
const clean = document.querySelector("iframe").contentWindow.Function.prototype.toString;
const native = (f) => /\\[native code\\]/.test(clean.call(f)) ? "native" : "script";
document.getElementById("result").textContent = [
  native(Object.getOwnPropertyDescriptor(Navigator.prototype, "hid").get),
  native(HID.prototype.requestDevice),
  native(Function.prototype.toString)].join(" ");
</script>"""


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped by SIGTERM"))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default=str(REPO / "build" / "KorvaneDeviceHost"))
    parser.add_argument("--browsers", default="firefox,chromium")
    parser.add_argument("--keep", action="store_true", help="keep the run's folder")
    parser.add_argument("--installed", action="store_true",
                        help="the host and the Firefox extension the Debian package installed")
    args = parser.parse_args()
    if args.installed:
        args.host = "/usr/lib/korvane-device-host/KorvaneDeviceHost"
        args.browsers = "firefox"
    host = Path(args.host).resolve()
    if not os.access(host, os.X_OK):
        sys.exit(f"no host binary at {host}")
    enter_loopback_namespace()
    tally = Tally()
    needed = {"hid_collections", "hid_send_report", "hid_send_feature_report", "hid_receive_feature_report"}
    missing = sorted(needed - commands_answered(str(host), sorted(needed)))
    if missing:
        # The extension works with an older host too, but cannot tell its
        # pages which reports are numbered: the report checks would fail.
        print(f"not run: the host at {host} lacks {', '.join(missing)}")
        print("0 passed, 0 failed")
        return 0
    work = Path(tempfile.mkdtemp(prefix="korvane-webhid-"))
    try:
        if not args.installed:
            subprocess.run([str(REPO / "scripts/build-extension.sh"), str(work / "extension")], check=True,
                           stdout=subprocess.DEVNULL)
        pages = work / "pages"
        pages.mkdir()
        shutil.copy(HERE / "webhid" / "page.html", pages / "page.html")
        (pages / "chromium.html").write_text(CHROMIUM_PAGE)
        server = serve_pages(pages)
        port = server.server_address[1]
        # Two origins, both secure contexts: localhost and 127.0.0.1.
        origin, other_origin = f"http://localhost:{port}", f"http://127.0.0.1:{port}"
        chosen = args.browsers.split(",")
        if "firefox" in chosen:
            started = time.monotonic()
            lab = LabSession(work, host)
            try:
                ready = lab.connect()
                tally.record(ready.startswith("ready"), "lab: the guest's devices are up",
                             f"{ready} after {time.monotonic() - started:.0f} s")
                extension = None if args.installed else work / "extension" / "firefox"
                run_firefox(tally, work, lab, origin, other_origin, extension, args.keep)
            finally:
                status = lab.stop()
                tally.record(status == 0, "lab: the guest's job ended cleanly", f"status {status}")
                if status != 0:
                    print((work / "lab.log").read_text(errors="replace")[-3000:])
        if "chromium" in chosen:
            run_chromium(tally, work, origin, work / "extension" / "chromium")
        server.shutdown()
    finally:
        if args.keep:
            print(f"run folder kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    print(f"{tally.passed} passed, {tally.failed} failed")
    return 1 if tally.failed else 0


if __name__ == "__main__":
    sys.exit(main())
