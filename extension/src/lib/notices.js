// The words the chooser and the grants page show for a notice from the
// background (see webhid_service.js): what is wrong, and what to install.
// `version` is the extension's, the release its packages belong to.

export function noticeText(notice, version) {
  if (!notice) return "";
  const deb = `korvane-device-host_${version}_amd64.deb`;
  const installer = `korvane-device-host-${version}-setup.exe`;
  switch (notice.problem) {
    case "host-missing":
      return "The Korvane device host is not installed, or does not start, so no HID device can be listed. " +
        `Install it: on Debian or Ubuntu with "sudo apt install ./${deb}", on Windows with ${installer}. ` +
        "Then try again." + (notice.reason ? ` (The browser says: ${notice.reason})` : "");
    case "host-old":
      return `The installed Korvane device host is older than this extension (${version}): ` +
        `install the device host of the same release (${deb}, or ${installer} on Windows).`;
    case "no-access": {
      const which = notice.count === 1 ? "1 of these devices" : `${notice.count} of these devices`;
      return `You may not open ${which}: this system lets only its administrator open HID devices. ` +
        `Installing ${deb} (or "sudo scripts/install-host.sh --udev-rule" for a host built from source) ` +
        "gives you those that are not keyboards, mice or security keys; then unplug the device and plug it in again.";
    }
    default:
      return "";
  }
}
