"""Starting and stopping the two browsers headless, with a fresh profile under
the run's folder and the test extension loaded."""
import ctypes
import json
import os
import signal
import subprocess
import time
from pathlib import Path

import processes
from marionette import Marionette

CHROMIUM = "/usr/lib/chromium/chromium"
FIREFOX = "/usr/bin/firefox-esr"

CHROMIUM_FLAGS = [
    "--headless=new", "--no-sandbox", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--no-first-run",
    "--no-default-browser-check", "--disable-quic", "--disable-gpu",
    "--disable-default-apps", "--disable-domain-reliability",
    "--metrics-recording-only", "--password-store=basic", "--use-mock-keychain",
    "--enable-logging=stderr", "--v=0",
]

# Quiet first start: no update, telemetry or first-run pages.
FIREFOX_PREFS = {
    "marionette.port": 0,
    "app.update.disabledForTesting": True,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "datareporting.policy.dataSubmissionEnabled": False,
    "toolkit.telemetry.reportingpolicy.firstRun": False,
    "extensions.autoDisableScopes": 0,
}


def _end_with_harness():
    """Runs in the browser's process before exec: should the harness die
    without stopping it, the kernel sends the browser SIGTERM."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class Browser:
    """One running browser: its process (leader of a session of its own), the
    file its output goes to, and for Firefox the Marionette connection."""

    def __init__(self, name, command, env, log_path):
        self.name = name
        self.log_path = log_path
        self.log_file = open(log_path, "wb")
        self.marionette = None
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                        stdout=self.log_file, stderr=subprocess.STDOUT,
                                        start_new_session=True, preexec_fn=_end_with_harness)

    def log(self):
        return Path(self.log_path).read_text(errors="replace")

    def host_log(self):
        """What the hosts wrote to their standard error. Chromium passes it on
        to its own; Firefox puts each line into its browser console, which
        keeps only its latest few hundred messages: plenty for one run."""
        if not self.marionette:
            return self.log()
        self.marionette.command("Marionette:SetContext", {"value": "chrome"})
        lines = self.marionette.command("WebDriver:ExecuteScript", {
            "script": "return Services.console.getMessageArray().map(m => m.message)"
                      ".filter(t => t.startsWith('stderr output from native app'))",
            "args": []})["value"]
        return "\n".join(lines)

    def stop(self, grace=10.0):
        """SIGTERM, then wait; returns the command lines of any process of the
        browser's session still running, which are then killed by pid."""
        if self.marionette:
            self.marionette.close()
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(grace)
            except subprocess.TimeoutExpired:
                pass
        deadline = time.monotonic() + 2.0
        while processes.session_members(self.process.pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        leftovers = processes.session_members(self.process.pid)
        described = [f"{pid} {processes.command_line(pid)}" for pid in leftovers]
        for pid in leftovers:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.log_file.close()
        return described


def browser_env(home):
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("XDG_", "DBUS_", "DISPLAY", "WAYLAND_"))}
    env["HOME"] = str(home)
    return env


def start_chromium(work, home, extension):
    # The profile is the default one for this HOME, so Chromium looks for
    # host manifests exactly where a per-user install puts them.
    profile = home / ".config" / "chromium"
    command = [CHROMIUM, *CHROMIUM_FLAGS, f"--user-data-dir={profile}",
               f"--load-extension={extension}", "about:blank"]
    return Browser("chromium", command, browser_env(home), work / "chromium.log")


def start_firefox(work, home, extension, timeout=30.0):
    """Firefox with the test extension installed as a temporary add-on, or
    with none (extension None): then only what the system has installed."""
    profile = work / "firefox-profile"
    profile.mkdir()
    with open(profile / "user.js", "w") as prefs:
        for key, value in FIREFOX_PREFS.items():
            prefs.write(f"user_pref({json.dumps(key)}, {json.dumps(value)});\n")
    # System access lets Marionette read the browser console, where the
    # hosts' standard error goes.
    command = [FIREFOX, "--headless", "--marionette", "-remote-allow-system-access",
               "--no-remote", "--profile", str(profile)]
    browser = Browser("firefox", command, browser_env(home), work / "firefox.log")
    try:
        # The connection stays open: it reads the browser console at the end.
        browser.marionette = Marionette(_marionette_port(profile, browser, timeout))
        if extension is None:
            browser.marionette.command("WebDriver:NewSession", {"capabilities": {}})
        else:
            browser.marionette.install_temporary_addon(extension)
    except Exception:
        browser.stop()
        raise
    return browser


def _marionette_port(profile, browser, timeout):
    port_file = profile / "MarionetteActivePort"
    deadline = time.monotonic() + timeout
    while not port_file.exists() or not port_file.read_text().strip():
        if time.monotonic() > deadline or browser.process.poll() is not None:
            raise RuntimeError("Firefox did not open its Marionette port")
        time.sleep(0.05)
    return int(port_file.read_text())
