#!/usr/bin/env python3
"""The Windows installer under Wine, in a fresh prefix (scripts/wine-prefix.sh):

- silent install for the user (/S /CurrentUser): the files under
  %LOCALAPPDATA%\\Programs\\KorvaneDeviceHost, a key for each of Chrome (and
  Vivaldi), Chromium, Edge, Brave and Firefox under HKCU naming its manifest,
  the manifests naming the installed host, the Apps & features entry; the
  host answers "version" through the path its manifest names;
- installing again changes no file and no key;
- an upgrade while a browser runs the installed host: the install succeeds,
  the running host goes on answering, new starts get the new version, and the
  old version's folder goes at the next install once nothing runs from it;
- the uninstaller (its QuietUninstallString) leaves every file and key as
  they were before the first install;
- the same for all users (/S as Wine's administrator: HKLM, Program Files).

Usage: windows_installer_test.py INSTALLER RELEASE_WINDOWS_BUILD
RELEASE_WINDOWS_BUILD is where the installer's host was built: an installer
of a later version is made from it for the upgrade.
The last line is "N passed, M failed".
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from checks import Tally, frame

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
HOST_NAME = "com.korvane.device_host"
KEYS = {  # registry key -> the manifest it names
    r"Software\Google\Chrome\NativeMessagingHosts": "chromium",
    r"Software\Chromium\NativeMessagingHosts": "chromium",
    r"Software\Microsoft\Edge\NativeMessagingHosts": "chromium",
    r"Software\BraveSoftware\Brave-Browser\NativeMessagingHosts": "chromium",
    r"Software\Mozilla\NativeMessagingHosts": "firefox",
}
UNINSTALL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\KorvaneDeviceHost"
CHROMIUM_ORIGIN = "chrome-extension://pmgipppkleachgcilafchndkaedgoopl/"
FIREFOX_ADDON = "webhid@korvane.dev"
# Wine keeps these up to date by itself, whatever a program does.
VOLATILE_KEYS = re.compile(r"^\[(HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\)?"
                           r"(HKEY_CURRENT_USER\\Software\\Wine\\|HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT"
                           r"\\CurrentVersion\\Perflib)", re.I)




class Wine:
    def __init__(self, prefix):
        self.prefix = Path(prefix)
        self.env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all")

    def run(self, *args, timeout=120):
        return subprocess.run(["wine", *args], env=self.env, capture_output=True, timeout=timeout,
                              stdin=subprocess.DEVNULL)

    def unix(self, path):
        return subprocess.run(["winepath", "-u", path], env=self.env, capture_output=True, text=True,
                              check=True).stdout.strip()

    def expand(self, variable):
        return self.run("cmd", "/c", "echo", f"%{variable}%").stdout.decode().strip()

    def value(self, root, key, name=None):
        """A registry value's text; None when the key or value is missing."""
        args = ["reg", "query", f"{root}\\{key}"] + (["/v", name] if name else ["/ve"])
        # reg says "Unable to find" of what is missing; any other failure is
        # Wine's own (seen once, on a loaded machine), asked once more and
        # then reported as what it was, never taken for a missing key.
        for attempt in range(2):
            result = self.run(*args)
            error = (result.stdout + result.stderr).decode(errors="replace")
            if result.returncode == 0 or "nable to find" in error:
                break
        else:
            return f"(reg query failed: exit {result.returncode}, {error.strip()[:200]})"
        out = result.stdout.decode(errors="replace")
        for line in out.splitlines():
            match = re.match(r"\s+(\S.*?)\s+(REG_\w+)\s+(.*)$", line)
            if match and (match.group(1) == name or (name is None and match.group(1) == "(Default)")):
                return match.group(3).strip()
        return None

    def registry(self):
        """Every key and value of HKCU and HKLM Software, but Wine's own
        bookkeeping, as lines of text."""
        lines = []
        for root in ("HKEY_CURRENT_USER\\Software", "HKEY_LOCAL_MACHINE\\Software"):
            target = self.prefix / "export.reg"
            self.run("reg", "export", root, self.winpath(target), "/y")
            text = target.read_bytes().decode("utf-16", errors="replace")
            target.unlink()
            skip = False
            for line in text.splitlines():
                if line.startswith("["):
                    skip = bool(VOLATILE_KEYS.match(line))
                if not skip and line.strip():
                    lines.append(line)
        return lines

    def winpath(self, path):
        return subprocess.run(["winepath", "-w", str(path)], env=self.env, capture_output=True, text=True,
                              check=True).stdout.strip()

    def files(self):
        """Every file and folder under drive_c but Windows' own and the
        temporary folders, with its size and content."""
        found = {}
        root = self.prefix / "drive_c"
        for folder, dirs, names in os.walk(root):
            relative = os.path.relpath(folder, root)
            if relative == "windows" or relative.lower().endswith("temp"):
                dirs[:] = []
                continue
            dirs.sort()
            found[relative + "/"] = None
            for name in sorted(names):
                path = Path(folder) / name
                found[os.path.join(relative, name)] = path.read_bytes() if not path.is_symlink() else "link"
        return found



def ask_version(wine, exe):
    """Starts the host as a browser would and asks its version."""
    out = subprocess.run(["wine", exe], input=frame('["1",["version"]]'), capture_output=True, env=wine.env,
                         timeout=60).stdout
    return out[4:].decode(errors="replace").strip()


class RunningHost:
    """A host kept running, as a browser keeps it while a page uses it."""

    def __init__(self, wine, exe):
        self.process = subprocess.Popen(["wine", exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=wine.env)

    def version(self):
        self.process.stdin.write(frame('["v",["version"]]'))
        self.process.stdin.flush()
        (length,) = struct.unpack("=I", self.process.stdout.read(4))
        return self.process.stdout.read(length).decode().strip()

    def stop(self):
        self.process.stdin.close()
        return self.process.wait(30)


def wait_until(condition, timeout_s=60):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.2)
    return condition()


def check_install(tally, wine, scope, root, folder, version):
    """The files, keys and manifests of an install of `version`."""
    exe = f"{folder}\\{version}\\KorvaneDeviceHost.exe"
    expected_files = [f"{folder}\\{version}\\KorvaneDeviceHost.exe", f"{folder}\\uninstall.exe",
                      f"{folder}\\{HOST_NAME}.chromium.json", f"{folder}\\{HOST_NAME}.firefox.json"]
    missing = [path for path in expected_files if not os.path.isfile(wine.unix(path))]
    tally.check(not missing, f"{scope}: the host, both manifests and the uninstaller in {folder}", missing)
    problems = []
    for key, family in KEYS.items():
        named = wine.value(root, f"{key}\\{HOST_NAME}")
        if named != f"{folder}\\{HOST_NAME}.{family}.json":
            problems.append(f"{root}\\{key}: {named}")
            continue
        manifest = json.loads(Path(wine.unix(named)).read_text(encoding="utf-8"))
        allowed = {"allowed_extensions": [FIREFOX_ADDON]} if family == "firefox" \
            else {"allowed_origins": [CHROMIUM_ORIGIN]}
        expected = {"name": HOST_NAME, "description": manifest.get("description"), "path": exe, "type": "stdio",
                    **allowed}
        if manifest != expected:
            problems.append(f"{named}: {manifest}")
    tally.check(not problems, f"{scope}: each browser's key under {root} names its manifest, which names the host",
                problems)
    entry = {name: wine.value(root, UNINSTALL_KEY, name) for name in
             ("DisplayName", "DisplayVersion", "InstallLocation", "QuietUninstallString")}
    tally.check(entry["DisplayName"] == "Korvane Device Host" and entry["DisplayVersion"] == version
                and entry["InstallLocation"] == folder
                and (entry["QuietUninstallString"] or "").startswith(f'"{folder}\\uninstall.exe"'),
                f"{scope}: an Apps & features entry with its uninstaller", entry)
    manifest_path = wine.unix(f"{folder}\\{HOST_NAME}.chromium.json")
    named_host = json.loads(Path(manifest_path).read_text(encoding="utf-8"))["path"]
    reply = ask_version(wine, wine.unix(named_host))
    tally.check(reply == '["@","1","2.1.2.1"]', f"{scope}: the host its manifest names answers version", reply)
    return entry["QuietUninstallString"]


def uninstall(tally, wine, scope, quiet_uninstall, folder, before):
    # The uninstaller copies itself to the temporary folder and runs from
    # there, so that it can delete itself: wait for its work, not its exit.
    command = re.match(r'"([^"]+)"\s*(.*)$', quiet_uninstall)
    result = wine.run(command.group(1), *command.group(2).split())
    gone = wait_until(lambda: not os.path.exists(wine.unix(folder)) and subprocess.run(
        ["pgrep", "-f", "Un_A.exe"], capture_output=True).returncode != 0)
    tally.check(result.returncode == 0 and gone, f"{scope}: the uninstaller ran and removed {folder}",
                f"exit {result.returncode}")
    after_files, after_keys = wine.files(), wine.registry()
    left = sorted(set(after_files) - set(before[0]))
    tally.check(not left and after_files == before[0], f"{scope}: every file as before the install", left)
    added = sorted(set(after_keys) - set(before[1]))
    removed = sorted(set(before[1]) - set(after_keys))
    tally.check(not added and not removed, f"{scope}: every registry key and value as before the install",
                f"left {added[:8]}, gone {removed[:8]}")


def build_later_installer(release_build, work):
    env = dict(os.environ, SOURCE_DATE_EPOCH=os.environ.get("SOURCE_DATE_EPOCH", "1700000000"))
    subprocess.run([str(REPO / "packaging/windows/build-installer.sh"), "99.0.0", release_build,
                    str(work / "later-build"), str(work)], check=True, env=env)
    return str(work / "korvane-device-host-99.0.0-setup.exe")


def main():
    installer, release_build = sys.argv[1], sys.argv[2]
    version = re.search(r"korvane-device-host-(.+)-setup\.exe$", installer).group(1)
    tally = Tally()
    work = Path(tempfile.mkdtemp(prefix="korvane-installer-"))
    prefix = subprocess.run([str(REPO / "scripts/wine-prefix.sh"), "start"], capture_output=True, text=True,
                            check=True).stdout.strip()
    wine = Wine(prefix)
    try:
        before = (wine.files(), wine.registry())

        # --- for the user ----------------------------------------------------
        scope = "per user"
        folder = wine.expand("LOCALAPPDATA") + "\\Programs\\KorvaneDeviceHost"
        result = wine.run(installer, "/S", "/CurrentUser")
        tally.check(result.returncode == 0, f"{scope}: silent install", f"exit {result.returncode}")
        quiet_uninstall = check_install(tally, wine, scope, "HKCU", folder, version)
        tally.check(wine.value("HKLM", f"{list(KEYS)[0]}\\{HOST_NAME}") is None,
                    f"{scope}: nothing under HKLM")

        installed = (wine.files(), wine.registry())
        result = wine.run(installer, "/S", "/CurrentUser")
        again = (wine.files(), wine.registry())
        changed = sorted(path for path in set(again[0]) | set(installed[0])
                         if again[0].get(path) != installed[0].get(path))
        keys_changed = sorted(set(again[1]) ^ set(installed[1]))
        tally.check(result.returncode == 0 and not changed and not keys_changed,
                    f"{scope}: installing again changes no file and no key", changed + keys_changed[:8])

        # An upgrade while a browser runs the host.
        running = RunningHost(wine, wine.unix(f"{folder}\\{version}\\KorvaneDeviceHost.exe"))
        first = running.version()
        later = build_later_installer(release_build, work)
        result = wine.run(later, "/S", "/CurrentUser")
        tally.check(result.returncode == 0 and first == running.version() == '["@","v","2.1.2.1"]',
                    f"{scope}: an upgrade while the host runs succeeds, and the running host goes on",
                    f"exit {result.returncode}, {first}")
        check_install(tally, wine, f"{scope}, upgraded", "HKCU", folder, "99.0.0")
        tally.check(running.stop() == 0, f"{scope}: the host of the old version ends normally")
        result = wine.run(later, "/S", "/CurrentUser")
        old = wine.unix(f"{folder}\\{version}")
        tally.check(result.returncode == 0 and not os.path.exists(old),
                    f"{scope}: the old version's folder goes at the next install", old)
        quiet_uninstall = wine.value("HKCU", UNINSTALL_KEY, "QuietUninstallString")
        uninstall(tally, wine, scope, quiet_uninstall, folder, before)

        # --- for all users (Wine runs every program elevated) -----------------
        scope = "all users"
        folder = wine.expand("ProgramFiles") + "\\KorvaneDeviceHost"
        result = wine.run(installer, "/S")
        tally.check(result.returncode == 0, f"{scope}: silent install, elevated", f"exit {result.returncode}")
        quiet_uninstall = check_install(tally, wine, scope, "HKLM", folder, version)
        tally.check(wine.value("HKCU", f"{list(KEYS)[0]}\\{HOST_NAME}") is None, f"{scope}: nothing under HKCU")
        uninstall(tally, wine, scope, quiet_uninstall, folder, before)
    finally:
        subprocess.run([str(REPO / "scripts/wine-prefix.sh"), "stop", prefix], check=False)
        shutil.rmtree(work, ignore_errors=True)
    return tally.summary()


if __name__ == "__main__":
    sys.exit(main())
