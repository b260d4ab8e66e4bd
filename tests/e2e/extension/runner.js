// Runs the scenarios named in config.json (which the harness writes into its
// copy of this extension) one after another and posts each result to the
// harness on 127.0.0.1.
"use strict";

async function postToHarness(config, path, body) {
  const response = await fetch(`http://127.0.0.1:${config.port}${path}`, {
    method: "POST",
    headers: { "Content-Type": "text/plain" },
    body: JSON.stringify(body),
  });
  return response.json();
}

async function runScenarios() {
  const config = await (await fetch(chrome.runtime.getURL("config.json"))).json();
  const clients = [];
  const ctx = {
    config,
    harness: (step, body) => postToHarness(config, `/step/${step}`, body),
    newClient() {
      const client = new NativeClient(config.hostName);
      clients.push(client);
      return client;
    },
  };
  for (const name of config.scenarios) {
    const started = performance.now();
    let result;
    try {
      check(SCENARIOS[name], `no scenario named ${name}`);
      result = { ok: true, detail: await SCENARIOS[name](ctx) };
    } catch (error) {
      result = { ok: false, detail: String(error && error.message || error) };
    }
    // A failed scenario may leave its connections open; none may leak into the next.
    for (const client of clients.splice(0)) client.disconnect();
    await postToHarness(config, "/result", { scenario: name, ms: Math.round(performance.now() - started), ...result });
  }
  await postToHarness(config, "/done", {});
}

runScenarios().catch((error) => console.error("end-to-end runner failed:", error));
