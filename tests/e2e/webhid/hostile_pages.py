"""What a hostile page tries through the extension, end to end in Firefox
against the real host and the lab's devices, and what must come of it:

- documents with an opaque origin on a granted site (a CSP sandbox, sandboxed
  frames, data: and srcdoc frames) get no interface and no relay;
- forged report data (the page's own btoa replaced) never reaches the host:
  refused, and the host goes on serving another tab;
- one click with many requests, from the page and its frames, shows one
  chooser window for the tab;
- a tab flooding the host connection stands no more than its share before
  another tab's report.

Each takes the run_webhid.Driver and a check(what, ok, detail) that records
a result.
"""
import json
import math
import os
import re
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent.parent.parent
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

# What a document can see of the extension: its own origin, whether it has
# navigator.hid or HID, and whether a relay answers a channel offered the
# way the page world offers it (a relay takes the first offer: in a document
# without the page world, that is this one).
PROBE = """
const offer = () => new Promise((resolve) => {
  const channel = new MessageChannel();
  channel.port1.onmessage = (event) => resolve(event.data && event.data.accepted ? "relay answered" : "other");
  window.postMessage({"korvane-webhid": "channel"}, "*", [channel.port2]);
  setTimeout(() => resolve("no relay"), 1500);
});
return [self.origin, "hid" in navigator, typeof HID, await offer()];
"""


def frame_probes(driver, frames_script):
    """Adds the frames that `frames_script` makes to the current page and
    probes each one from inside: [(label, probe result)]."""
    labels = driver.run(frames_script)
    results = []
    for index, label in enumerate(labels):
        frame = driver.find_all("iframe")[index]
        driver.m.command("WebDriver:SwitchToFrame", {"id": {ELEMENT: frame}})
        results.append((label, driver.run(PROBE)))
        driver.m.command("WebDriver:SwitchToParentFrame")
    return results


FRAMES = """
const blobUrl = URL.createObjectURL(new Blob(["<p>blob</p>"], {type: "text/html"}));
const frames = [
  ["a frame sandboxed without allow-same-origin", {sandbox: "allow-scripts", src: "/page.html?frame"}],
  ["a sandboxed frame allowed forms, popups and modals", {sandbox: "allow-scripts allow-forms allow-popups allow-modals", src: "/page.html?frame"}],
  ["a frame served with a CSP sandbox", {src: "/page.html?frame&csp-sandbox"}],
  ["a data: frame", {src: "data:text/html,<p>data</p>"}],
  ["a srcdoc frame", {srcdoc: "<p>srcdoc</p>"}],
  ["a sandboxed srcdoc frame", {sandbox: "allow-scripts", srcdoc: "<p>srcdoc</p>"}],
  ["a blob: frame", {src: blobUrl}],
];
for (const [, attributes] of frames) {
  const frame = document.createElement("iframe");
  for (const [name, value] of Object.entries(attributes)) frame.setAttribute(name, value);
  const loaded = new Promise((resolve) => frame.addEventListener("load", resolve));
  document.body.append(frame);
  await loaded;
}
return frames.map(([label]) => label);
"""


def opaque_documents(driver, origin, check):
    driver.navigate(f"{origin}/page.html?csp-sandbox")
    top = driver.run(PROBE)
    check("a page of a granted site served with a CSP sandbox (opaque origin) has no navigator.hid and no relay",
          lambda: top == ["null", False, "undefined", "no relay"], top)
    driver.navigate(f"{origin}/page.html")
    probes = frame_probes(driver, FRAMES)
    wrong = [(label, seen) for label, seen in probes if seen[1:] != [False, "undefined", "no relay"]]
    check("sandboxed, CSP-sandboxed, data:, srcdoc and blob: frames of a granted page get no interface "
          "and no relay", lambda: len(probes) == 7 and not wrong, f"{wrong or probes}")
    opaque = [label for label, seen in probes if seen[0] == "null"]
    check("the sandboxed and data: frames were opaque", lambda: len(opaque) == 5, probes)


# In the lab a host that ends is not seen as gone by the browser (the guest
# starts the next one on the same port): a request it never read stays
# unanswered, so each outcome is awaited for a while only.
WITHIN = """
const within = (promise, ms = 20000) =>
  Promise.race([promise, new Promise((resolve) => setTimeout(() => resolve("no answer"), ms))]);
"""

FORGE = WITHIN + """
const pad = await deviceNamed("Korvane Pad");
if (!pad.opened) await pad.open();
const ownBtoa = window.btoa;
const data = new Uint8Array([0xfb, 0xff, 0xfe, 1, 2, 3]);
// The page world encodes with the page's btoa: each of these replaces it.
const forgeries = {
  "newlines after a group (passes atob)": () => "AAAA" + "\\n".repeat(780000),
  "whitespace between groups": (text) => ownBtoa(text).replace(/(.{4})/g, "$1 \\t"),
  "the URL-safe alphabet": (text) => ownBtoa(text).replace(/\\+/g, "-").replace(/\\//g, "_"),
  "a huge padding": (text) => ownBtoa(text) + "=".repeat(700000),
  "canonical text of a report far too long": () => ownBtoa("\\0".repeat(600000)),
  "a form feed in every group": (text) => ownBtoa(text).replace(/(.{4})/g, "$1\\f"),
};
const refused = {};
for (const [name, forge] of Object.entries(forgeries)) {
  window.btoa = forge;
  refused[name] = await within(failure(pad.sendReport(2, data)));
}
window.btoa = ownBtoa;
refused["a report number no collection declares"] = await within(failure(pad.sendReport(9, new Uint8Array(4))));
refused["one byte past the declared length"] = await within(failure(pad.sendReport(2, new Uint8Array(257))));
log.reports.length = 0;
await within(pad.sendReport(2, new Uint8Array([1])));
await until(() => log.reports.length > 0);
return [refused, pad.opened, log.reports.length];
"""

ROUND_TRIP = WITHIN + """
log.reports.length = 0;
await within(window.knob.sendReport(0, new Uint8Array([1, 2, 3, 4])));
await until(() => log.reports.length > 0);
return [window.knob.opened, log.reports.map((r) => r.data), log.connection.length];
"""


def forged_reports(driver, tabs, check):
    """tabs: {"pad": handle, "knob": handle}, each page with its device."""
    driver.switch(tabs["pad"])
    refused, still_open, answered = driver.run(FORGE, timeout_s=300)
    accepted = {name: outcome for name, outcome in refused.items()
                if not re.match(r"(TypeError|NotAllowedError)", outcome)}
    check("forged report data (newlines, whitespace, other alphabets, padding, long text, undeclared numbers) "
          "is refused", lambda: len(refused) == 8 and not accepted, refused)
    check("the forging page's own device still works after it", lambda: still_open is True and answered == 1,
          [still_open, answered])
    driver.switch(tabs["knob"])
    other = driver.run(ROUND_TRIP)
    check("the host still serves the other tab: its device open, a round trip answered, no disconnect",
          lambda: other == [True, [[4, 3, 2, 1]], 0], other)


MANY_REQUESTS = """
for (let n = 0; n < 4; n++) {
  const frame = document.createElement("iframe");
  frame.src = "/page.html?frame";
  const loaded = new Promise((resolve) => frame.addEventListener("load", resolve));
  document.body.append(frame);
  await loaded;
}
window.flood = [];
const ask = (hid) => hid.requestDevice({filters: []}).then(
  (devices) => devices.map((device) => device.productName), (error) => error.name);
// The page's own listener asks once (window.pending); this one 29 times more,
// and each frame 5 times, all from the one click.
document.getElementById("request").addEventListener("click", () => {
  for (let n = 0; n < 29; n++) flood.push(ask(navigator.hid));
  for (const frame of document.querySelectorAll("iframe")) {
    for (let n = 0; n < 5; n++) flood.push(ask(frame.contentWindow.navigator.hid));
  }
});
"""


def one_chooser_per_tab(driver, origin, check):
    page = driver.current()
    driver.navigate(f"{origin}/page.html")
    driver.run(MANY_REQUESTS)
    driver.run("setRequest(args[0]);", {"filters": []})
    before = set(driver.handles())
    most = 0
    seen = set()
    for click in range(3):
        # More clicks while the chooser is open: each one's requests replace
        # its contents.
        driver.switch(page)
        driver.click(driver.find_all("#request")[0])
        deadline = time.monotonic() + 4
        while time.monotonic() < deadline:
            new = [handle for handle in driver.handles() if handle not in before]
            seen.update(new)
            most = max(most, len(new))
            time.sleep(0.1)
    chooser = [handle for handle in driver.handles() if handle not in before]
    check("one click, then two more, each with 50 requests from the page and four frames: one chooser window",
          lambda: most == 1 and len(seen) == 1 and len(chooser) == 1, f"at most {most} at once, {len(seen)} in all")
    if chooser:
        driver.switch(chooser[0])
        options = driver.wait_for(lambda: driver.find_all('[role="option"]'), timeout_s=10) or []
        for option in options:
            if "Korvane Pad" in driver.text(option):
                driver.click(option)
        connect = driver.button("Connect")
        driver.wait_for(lambda: driver.enabled(connect), timeout_s=10)
        driver.click(connect)
    driver.switch(page)
    outcomes = driver.run("""const all = await Promise.all([window.pending, ...flood]);
        return all.map((outcome) => JSON.stringify(outcome.devices || outcome));""")
    chosen = [outcome for outcome in outcomes if outcome == '["Korvane Pad"]']
    others = sorted(set(outcome for outcome in outcomes if outcome != '["Korvane Pad"]'))
    check("of all those requests exactly one gets the device; the rest get no device or a SecurityError",
          lambda: len(chosen) == 1 and set(others) <= {'[]', '"SecurityError"'}, f"{len(chosen)} chosen, {others}")


def page_share_bound():
    """How many of the Pad's 256-byte reports one tab can have on the host
    connection at once: its share in bytes over what each costs at least
    (the report's base64 alone), or the requests it may always have."""
    source = (REPO / "extension/src/lib/fair_share.js").read_text()
    share = int(re.search(r"PAGE_BYTES_IN_FLIGHT = (\d+)", source).group(1))
    always = int(re.search(r"PAGE_REQUESTS_ALWAYS = (\d+)", source).group(1))
    return max(always, math.ceil(share / (math.ceil(256 / 3) * 4)))


def flood_bound(driver, tabs, trace_path, hold_path, check):
    """The wrapper holds everything the browser sends while the hold file
    exists, as a busy host's input would: the flooding tab's reports pile up
    before the other tab's one. Counted in the order the host gets them."""
    mark = len(Path(trace_path).read_text().splitlines())
    Path(hold_path).touch()
    try:
        driver.switch(tabs["pad"])
        driver.run("""const pad = await deviceNamed("Korvane Pad");
            window.flood = Array.from({length: 200}, () => pad.sendReport(2, new Uint8Array(256)));""")
        driver.switch(tabs["knob"])
        driver.run("log.reports.length = 0; window.other = window.knob.sendReport(0, new Uint8Array([5, 6, 7, 8]));")

        def the_other_report():
            calls = [json.loads(line) for line in Path(trace_path).read_text().splitlines()[mark:]]
            for index, call in enumerate(calls):
                if call[:1] == ["hid_send_report"] and call[2:] == [0]:
                    return calls[:index]
            return None
        before = driver.wait_for(the_other_report, timeout_s=30)
    finally:
        os.unlink(hold_path)
    ahead = len([call for call in before or [] if call[:1] == ["hid_send_report"] and call[2:] == [2]])
    bound = page_share_bound()
    answered = driver.run("""await window.other; await until(() => log.reports.length > 0);
        return log.reports.map((r) => r.data);""", timeout_s=60)
    driver.switch(tabs["pad"])
    flooded = driver.run("return (await Promise.all(window.flood)).length;", timeout_s=300)
    check(f"a tab flooding 200 reports stands at most its share ({bound}) before another tab's report",
          lambda: before is not None and 0 < ahead <= bound, f"{ahead} ahead" if before is not None else "never sent")
    check("both go through: the other tab's round trip, and the whole flood",
          lambda: answered == [[8, 7, 6, 5]] and flooded == 200, [answered, flooded])
