import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { noticeText } from "../../extension/src/lib/notices.js";

describe("notices", () => {
  it("name what to install, with this release's packages", () => {
    const missing = noticeText({ problem: "host-missing", reason: "No such native application" }, "1.2.3");
    assert.match(missing, /sudo apt install \.\/korvane-device-host_1\.2\.3_amd64\.deb/);
    assert.match(missing, /korvane-device-host-1\.2\.3-setup\.exe/);
    assert.match(missing, /No such native application/);
    assert.match(noticeText({ problem: "host-old" }, "1.2.3"), /older than this extension \(1\.2\.3\)/);
    const denied = noticeText({ problem: "no-access", count: 2 }, "1.2.3");
    assert.match(denied, /You may not open 2 of these devices/);
    assert.match(denied, /--udev-rule/);
    assert.match(noticeText({ problem: "no-access", count: 1 }, "1.2.3"), /1 of these devices/);
  });

  it("are empty when nothing is wrong", () => {
    assert.equal(noticeText(null, "1.2.3"), "");
    assert.equal(noticeText({ problem: "something new" }, "1.2.3"), "");
  });
});
