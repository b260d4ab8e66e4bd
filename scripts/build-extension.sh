#!/usr/bin/env bash
# Builds the WebHID extension for Firefox and for Chromium from extension/:
#
#   build/extension/firefox/    unpacked (load it as a temporary add-on)
#   build/extension/chromium/   unpacked (--load-extension, or "Load unpacked")
#   build/extension/korvane-webhid-firefox.xpi
#   build/extension/korvane-webhid-chromium.zip
#
# Usage: scripts/build-extension.sh [OUTPUT_DIR]   (default build/extension)
#
# The extension's version is the product's, from VERSION. The .xpi and .zip
# are reproducible: entries in a fixed order, with fixed modes and the time
# SOURCE_DATE_EPOCH gives (1980-01-01 when it is not set).
#
# The background and the extension's own pages load the ES modules in
# extension/src as they are. Content scripts cannot be modules, so each is
# bundled here with the modules it imports into one script, every module in a
# scope of its own and nothing left in the page's global scope.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$repo/build/extension}
src=$repo/extension/src

command -v python3 >/dev/null || "$repo/scripts/install-deps.sh" build

# One Python run does it all: on a busy machine each start of the
# interpreter costs a second.
python3 - "$repo" "$out" <<'PY'
import json
import os
import re
import shutil
import sys
import time
import zipfile
from pathlib import Path

repo, out = Path(sys.argv[1]), Path(sys.argv[2])
src = repo / "extension" / "src"
IMPORT = re.compile(r'^import \{([^}]*)\} from "([^"]+)";\n', re.M)
EXPORT = re.compile(r'^export (?:async )?(?:function\*?|const|let|class) ([A-Za-z_$][\w$]*)', re.M)


def bundle(entry):
    """The entry module and what it imports, each module in a function
    scope of its own that returns its exports, all in one closure."""
    order, seen = [], set()

    def visit(path):
        path = path.resolve()
        if path in seen:
            return
        seen.add(path)
        for _names, imported in IMPORT.findall(path.read_text()):
            visit(path.parent / imported)
        order.append(path)

    visit(src / entry)
    names = {path: f"module{index}" for index, path in enumerate(order)}
    parts = ['"use strict";']
    for path in order:
        text = IMPORT.sub(lambda m: f"const {{{m.group(1)}}} = {names[(path.parent / m.group(2)).resolve()]};\n",
                          path.read_text())
        exported = EXPORT.findall(text)
        body = f"// {path.relative_to(src)}\n" + re.sub(r"^export ", "", text, flags=re.M)
        if path != order[-1]:
            parts.append(f"const {names[path]} = (() => {{\n{body}return {{ {', '.join(exported)} }};\n}})();")
        else:
            parts.append(f"{{\n{body}}}")
    return "(() => {\n" + "\n".join(parts) + "\n})();\n"


# Zip times are date and time fields from 1980 on: the epoch's, in UTC, as
# reproducible-build tools write them.
ZIP_TIME = time.gmtime(max(int(os.environ.get("SOURCE_DATE_EPOCH", "315532800")), 315532800))[:6]


def pack(folder, archive):
    with zipfile.ZipFile(f"{archive}.tmp", "w") as packed:
        for root, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(root, name)
                entry = zipfile.ZipInfo(os.path.relpath(path, folder), ZIP_TIME)
                entry.external_attr = 0o100644 << 16
                entry.compress_type = zipfile.ZIP_DEFLATED
                packed.writestr(entry, Path(path).read_bytes(), compresslevel=9)
    os.replace(f"{archive}.tmp", archive)


def manifest(browser, version):
    """The browser's manifest with the product's version after its name."""
    source = json.loads((repo / "extension" / f"manifest.{browser}.json").read_text())
    built = {}
    for key, value in source.items():
        built[key] = value
        if key == "name":
            built["version"] = version
    return json.dumps(built, indent=2) + "\n"


def build():
    version = (repo / "VERSION").read_text().strip()
    content = {name: bundle(f"page/{name}") for name in ("page_world.js", "relay.js")}
    for browser in ("firefox", "chromium"):
        folder = out / browser
        if folder.exists():
            shutil.rmtree(folder)
        (folder / "content").mkdir(parents=True)
        for part in ("background", "lib", "chooser", "options"):
            shutil.copytree(src / part, folder / part)
        (folder / "manifest.json").write_text(manifest(browser, version))
        for name, text in content.items():
            (folder / "content" / name).write_text(text)
        pack(folder, out / f"korvane-webhid-{browser}.{'xpi' if browser == 'firefox' else 'zip'}")
    print(f"built {out}/firefox, {out}/chromium and their packed .xpi and .zip (version {version})")


try:
    build()
except OSError as error:
    sys.exit(f"build-extension: cannot write into {out}: {error.strerror}.\n"
             f"  Another user (root, for a build as root) made it: remove it as that user\n"
             f"  (sudo rm -rf {out}), or build into another folder: scripts/build-extension.sh DIR")
PY
