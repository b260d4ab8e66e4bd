#!/usr/bin/env python3
"""The .deb as Debian sees it and as a fresh system gets it:

- lintian reports no error and no warning (the package's overrides give
  their reasons);
- installed with dpkg into a fresh copy of the minimal Debian root
  (scripts/prepare-minimal-root.sh: debootstrap's minbase, no C++ library),
  whose packages satisfy every dependency: exactly the files of Debian's
  layout, the manifests naming the installed host for the WebHID extension,
  the udev rule naming the installed helper, the extension's version the
  release's; the installed host answers there;
- an upgrade while a browser runs the host: the running host goes on, new
  starts get the new package's, no question asked about the manifests;
- purged: the root is file for file as before the install.

Usage: deb_test.py DEB RELEASE_LINUX_BUILD
RELEASE_LINUX_BUILD is the release build the .deb was packed from: a .deb of
a later version is packed from it for the upgrade. Needs root (chroot,
mounts). The last line is "N passed, M failed".
"""
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

from checks import Tally, frame

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
PACKAGE = "korvane-device-host"
HOST = "/usr/lib/korvane-device-host/KorvaneDeviceHost"
HELPER = "/usr/lib/korvane-device-host/korvane-hidraw-seat-access"
HOST_NAME = "com.korvane.device_host"
ADDON_ID = "webhid@korvane.dev"
CHROMIUM_ORIGIN = "chrome-extension://pmgipppkleachgcilafchndkaedgoopl/"
EXTENSION = "/usr/share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/" + ADDON_ID
FIREFOX_MANIFEST = f"/usr/lib/mozilla/native-messaging-hosts/{HOST_NAME}.json"
CHROMIUM_MANIFEST = f"/etc/chromium/native-messaging-hosts/{HOST_NAME}.json"
# Google Chrome's and Edge's: links the maintainer scripts make to the
# package's manifest (/etc/opt belongs to no package).
LINKED_MANIFEST = f"/usr/lib/korvane-device-host/native-messaging-hosts/{HOST_NAME}.json"
LINKED_MANIFESTS = [f"/etc/opt/{browser}/native-messaging-hosts/{HOST_NAME}.json" for browser in ("chrome", "edge")]
# Every file of the package; the extension's own files are checked against
# the built extension.
FILES = [HOST, HELPER, "/usr/lib/udev/rules.d/70-korvane-hidraw.rules", FIREFOX_MANIFEST, CHROMIUM_MANIFEST,
         LINKED_MANIFEST,
         f"/usr/share/doc/{PACKAGE}/copyright", f"/usr/share/doc/{PACKAGE}/changelog.gz",
         f"/usr/share/lintian/overrides/{PACKAGE}"]
# What dpkg itself keeps about packages changes with every install.
DPKG_STATE = re.compile(r"^/var/(lib/dpkg|log|cache)(/|$)")





class FreshRoot:
    """A copy of the minimal root that costs nothing: an overlay whose upper
    layer is thrown away."""

    def __init__(self, minimal, work):
        self.work = work
        self.path = work / "root"
        for name in ("upper", "overlay-work", "root"):
            (work / name).mkdir()
        subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                        f"lowerdir={minimal},upperdir={work / 'upper'},workdir={work / 'overlay-work'}",
                        str(self.path)], check=True)
        subprocess.run(["mount", "--bind", "/proc", str(self.path / "proc")], check=True)
        subprocess.run(["mount", "--bind", "/dev", str(self.path / "dev")], check=True)

    def run(self, *command, **options):
        return subprocess.run(["chroot", str(self.path), *command], capture_output=True, **options)

    def snapshot(self):
        """Every path with its kind, mode and content, dpkg's own records aside."""
        found = {}
        for folder, dirs, names in os.walk(self.path):
            inside = "/" + os.path.relpath(folder, self.path).lstrip(".")
            if inside in ("/proc", "/dev") or DPKG_STATE.match(inside):
                dirs[:] = []
                continue
            dirs.sort()
            for name in sorted(dirs + names):
                path = Path(folder) / name
                where = os.path.join(inside, name)
                info = path.lstat()
                content = hashlib.sha256(path.read_bytes()).hexdigest() if path.is_file() and not path.is_symlink() \
                    else os.readlink(path) if path.is_symlink() else "dir"
                found[where] = (info.st_mode, content)
        return found

    def close(self):
        for mount in ("dev", "proc", ""):
            subprocess.run(["umount", str(self.path / mount)], check=False)


def check_contents(tally, root, version, release_build):
    listed = root.run("dpkg-query", "-L", PACKAGE, text=True).stdout.splitlines()
    files = sorted(path for path in listed if (root.path / path.lstrip("/")).is_file())
    built = Path(release_build) / "extension" / "firefox"
    extension_files = sorted(f"{EXTENSION}/{path.relative_to(built)}" for path in built.rglob("*") if path.is_file())
    expected = sorted(FILES + extension_files)
    tally.check(files == expected, "every file of Debian's layout, and no other",
                f"extra {sorted(set(files) - set(expected))}, missing {sorted(set(expected) - set(files))}")

    problems = []
    for path in LINKED_MANIFESTS:
        link = root.path / path.lstrip("/")
        if not link.is_symlink() or os.readlink(link) != LINKED_MANIFEST:
            problems.append(f"{path} is no link to {LINKED_MANIFEST}")
    for path, key, allowed in [(FIREFOX_MANIFEST, "allowed_extensions", [ADDON_ID])] + \
            [(path, "allowed_origins", [CHROMIUM_ORIGIN]) for path in [CHROMIUM_MANIFEST, *LINKED_MANIFESTS]]:
        target = root.path / path.lstrip("/")
        if target.is_symlink():
            target = root.path / os.readlink(target).lstrip("/")
        manifest = json.loads(target.read_text())
        if manifest != {"name": HOST_NAME, "description": manifest.get("description"), "path": HOST,
                        "type": "stdio", key: allowed}:
            problems.append(f"{path}: {manifest}")
    host = root.path / HOST.lstrip("/")
    tally.check(not problems and os.access(host, os.X_OK),
                "each browser's manifest names the installed host, for the WebHID extension", problems)
    conffiles = root.run("dpkg-query", "-W", "-f=${Conffiles}", PACKAGE, text=True).stdout
    tally.check(conffiles.split()[0:1] == [CHROMIUM_MANIFEST] and len(conffiles.split()) == 2,
                "the manifest dpkg puts under /etc is its one conffile", conffiles)
    rule = (root.path / "usr/lib/udev/rules.d/70-korvane-hidraw.rules").read_text()
    tally.check(f'IMPORT{{program}}="{HELPER} %S%p"' in rule and 'TAG+="uaccess"' in rule,
                "the udev rule runs the installed helper and tags only what it grants", rule)
    extension = json.loads((root.path / EXTENSION.lstrip("/") / "manifest.json").read_text())
    tally.check(extension["version"] == version and
                extension["browser_specific_settings"]["gecko"]["id"] == ADDON_ID,
                "the Firefox extension, unpacked for every profile, of the release's version", extension["version"])
    depends = root.run("dpkg-query", "-W", "-f=${Depends}", PACKAGE, text=True).stdout
    tally.check(re.fullmatch(r"libc6 \(>= [\d.]+\), libudev1", depends) is not None,
                "depends on the C library and libudev only", depends)


def check_host_answers(tally, root, what):
    result = root.run(HOST, input=frame('["1",["version"]]') + frame(""), timeout=30)
    tally.check(result.returncode == 0 and result.stdout[4:] == b'["@","1","2.1.2.1"]\n',
                what, f"{result.returncode} {result.stdout!r} {result.stderr!r}")


def check_upgrade(tally, root, release_build, work):
    later = work / "later"
    later.mkdir()
    env = dict(os.environ, SOURCE_DATE_EPOCH=os.environ.get("SOURCE_DATE_EPOCH", "1700000000"))
    subprocess.run([str(REPO / "packaging/debian/build-deb.sh"), "99.0.0", release_build, str(work / "later-build"),
                    str(later)], check=True, env=env)
    shutil.copy(later / f"{PACKAGE}_99.0.0_amd64.deb", root.path / "tmp/later.deb")
    running = subprocess.Popen(["chroot", str(root.path), HOST], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)

    def ask():
        running.stdin.write(frame('["v",["version"]]'))
        running.stdin.flush()
        (length,) = struct.unpack("=I", running.stdout.read(4))
        return running.stdout.read(length)

    before = ask()
    upgrade = root.run("dpkg", "-i", "/tmp/later.deb", stdin=subprocess.DEVNULL, text=True, timeout=120)
    after = ask()
    running.stdin.close()
    status = running.wait(30)
    version = root.run("dpkg-query", "-W", "-f=${Version}", PACKAGE, text=True).stdout
    tally.check(upgrade.returncode == 0 and version == "99.0.0" and before == after == b'["@","v","2.1.2.1"]\n'
                and status == 0, "an upgrade while the host runs: no question asked, the running host goes on",
                f"{upgrade.returncode} {upgrade.stderr} {version} {before} {after} {status}")
    check_host_answers(tally, root, "after the upgrade, a new start answers")


def main():
    deb, release_build = sys.argv[1], sys.argv[2]
    version = re.search(r"_([^_]+)_amd64\.deb$", deb).group(1)
    tally = Tally()

    lintian = subprocess.run(["lintian", "--fail-on", "error,warning", "--info", "--display-info", deb],
                             capture_output=True, text=True)
    tags = [line for line in lintian.stdout.splitlines() if re.match(r"^[EWIPX]: ", line)]
    tally.check(lintian.returncode == 0, "lintian: no error, no warning", "\n".join(tags))
    for tag in tags:
        print(f"      lintian {tag}")

    minimal = os.environ.get("KORVANE_MINIMAL_ROOT", str(REPO / ".deps" / "minroot"))
    subprocess.run([str(REPO / "scripts/prepare-minimal-root.sh"), minimal], check=True)
    work = Path(tempfile.mkdtemp(prefix="korvane-deb-"))
    root = FreshRoot(minimal, work)
    try:
        before = root.snapshot()
        shutil.copy(deb, root.path / "tmp/package.deb")
        installed = root.run("dpkg", "-i", "/tmp/package.deb", text=True, stdin=subprocess.DEVNULL)
        tally.check(installed.returncode == 0, "dpkg -i into the minimal root: every dependency there already",
                    installed.stdout + installed.stderr)
        if installed.returncode == 0:
            check_contents(tally, root, version, release_build)
            check_host_answers(tally, root, "the installed host answers where no C++ library is installed")
            helper = root.run(HELPER, text=True)
            tally.check(helper.returncode == 2 and "usage" in helper.stderr, "the installed helper starts",
                        helper.stderr)
            check_upgrade(tally, root, release_build, work)
            purged = root.run("dpkg", "--purge", PACKAGE, text=True)
            (root.path / "tmp/package.deb").unlink()
            (root.path / "tmp/later.deb").unlink()
            after = root.snapshot()
            changed = sorted(path for path in set(before) | set(after) if before.get(path) != after.get(path))
            tally.check(purged.returncode == 0 and not changed, "purged: every file as before the install",
                        changed[:20])
    finally:
        root.close()
        shutil.rmtree(work, ignore_errors=True)
    return tally.summary()


if __name__ == "__main__":
    sys.exit(main())
