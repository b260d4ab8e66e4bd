#!/usr/bin/env python3
"""Firefox ESR as a user meets it once the Debian package is installed: a
fresh profile started twice, and both times the WebHID extension that the
package put in Firefox's system scope is active without any step by hand,
a page on localhost has navigator.hid, and its getDevices() reaches the
installed host (without one it fails with a NetworkError).

Marionette drives the browser; its remote agent would write "recommended"
preferences into the profile at the first start, among them an
extensions.enabledScopes without the system scope, so remote.prefs.recommended
is off: the profile stays as a user's would be. No other preference touches
add-ons.

Usage: firefox_system_addon_test.py   (needs the package installed)
The last line is "N passed, M failed".
"""
import functools
import http.server
import json
import shutil
import signal
import sys
import tempfile
import threading
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))

import browsers  # noqa: E402
from checks import Tally  # noqa: E402
from marionette import Marionette  # noqa: E402
from run_e2e import enter_loopback_namespace  # noqa: E402

ADDON_ID = "webhid@korvane.dev"
SYSTEM_EXTENSION = Path("/usr/share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}") / ADDON_ID
PREFS = {
    "marionette.port": 0,
    "remote.prefs.recommended": False,
    "app.update.disabledForTesting": True,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "datareporting.policy.dataSubmissionEnabled": False,
    "toolkit.telemetry.reportingpolicy.firstRun": False,
}
PAGE = "<!DOCTYPE html><meta charset='utf-8'><title>WebHID page</title><p>a page that uses navigator.hid</p>"




class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def one_start(tally, work, home, profile, url, start):
    # The port of the start before must not be taken for this one's.
    (profile / "MarionetteActivePort").unlink(missing_ok=True)
    browser = browsers.Browser("firefox", [browsers.FIREFOX, "--headless", "--marionette",
                                           "-remote-allow-system-access", "--no-remote", "--profile", str(profile)],
                               browsers.browser_env(home), work / f"firefox-{start}.log")
    try:
        browser.marionette = Marionette(browsers._marionette_port(profile, browser, 60))
        m = browser.marionette
        m.command("WebDriver:NewSession", {"capabilities": {}})
        m.command("Marionette:SetContext", {"value": "chrome"})
        m.command("WebDriver:SetTimeouts", {"script": 30000})
        addon = m.command("WebDriver:ExecuteAsyncScript", {"script": f"""
            const done = arguments[arguments.length - 1];
            const {{ AddonManager }} = ChromeUtils.importESModule("resource://gre/modules/AddonManager.sys.mjs");
            AddonManager.getAddonByID("{ADDON_ID}").then((a) => done(a && {{
                active: a.isActive, disabled: a.userDisabled || a.appDisabled, scope: a.scope,
                system: a.scope === AddonManager.SCOPE_SYSTEM, version: a.version, temporary: a.temporarilyInstalled}}),
              (e) => done({{error: String(e)}}));""", "args": []})["value"]
        tally.check(bool(addon) and addon.get("active") and addon.get("system") and not addon.get("temporary"),
                    f"start {start}: the package's extension is active, from the system scope", addon)
        m.command("Marionette:SetContext", {"value": "content"})
        m.command("WebDriver:Navigate", {"url": url})
        seen = m.command("WebDriver:ExecuteAsyncScript", {"script": """
            const done = arguments[arguments.length - 1];
            if (!("hid" in navigator)) { done({hid: false}); return; }
            navigator.hid.getDevices().then((devices) => done({hid: true, devices: devices.length}),
                                            (e) => done({hid: true, error: `${e.name}: ${e.message}`}));""",
                                                          "args": []})["value"]
        tally.check(seen.get("hid") is True, f"start {start}: a page on localhost has navigator.hid", seen)
        tally.check("devices" in seen, f"start {start}: the page's getDevices() reaches the installed host", seen)
    except Exception as error:  # a start that cannot go on fails the run
        tally.check(False, f"start {start}: Firefox ran the checks", repr(error))
        print("\n".join(browser.log().splitlines()[-20:]))
    finally:
        leftovers = browser.stop()
    tally.check(not leftovers, f"start {start}: Firefox stopped, nothing of it left", leftovers)


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped by SIGTERM"))
    tally = Tally()
    if not (SYSTEM_EXTENSION / "manifest.json").is_file():
        tally.check(False, "the package's extension is installed", f"no {SYSTEM_EXTENSION}/manifest.json")
        print(f"{tally.passed} passed, {tally.failed} failed")
        return 1
    enter_loopback_namespace()
    work = Path(tempfile.mkdtemp(prefix="korvane-esr-"))
    pages = work / "pages"
    pages.mkdir()
    (pages / "page.html").write_text(PAGE)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                             functools.partial(QuietHandler, directory=str(pages)))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        home = work / "home"
        profile = work / "profile"
        home.mkdir()
        profile.mkdir()
        with open(profile / "user.js", "w") as prefs:
            for key, value in PREFS.items():
                prefs.write(f"user_pref({json.dumps(key)}, {json.dumps(value)});\n")
        url = f"http://localhost:{server.server_address[1]}/page.html"
        for start in (1, 2):
            one_start(tally, work, home, profile, url, start)
    finally:
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    return tally.summary()


if __name__ == "__main__":
    sys.exit(main())
