// Chromium's service worker: the same scripts a Firefox background page loads.
importScripts("native_client.js", "scenarios.js", "runner.js");
