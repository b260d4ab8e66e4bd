// The content scripts as scripts/build-extension.sh bundles them, as text.

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export function builtContentScripts() {
  const repo = new URL("../..", import.meta.url).pathname;
  const workDir = mkdtempSync(join(tmpdir(), "webhid-content-"));
  try {
    execFileSync(join(repo, "scripts/build-extension.sh"), [workDir], { stdio: "ignore" });
    const read = (name) => readFileSync(join(workDir, "firefox/content", name), "utf8");
    return { pageWorld: read("page_world.js"), relay: read("relay.js") };
  } finally {
    rmSync(workDir, { recursive: true, force: true });
  }
}
