// While one big request runs through the gateway, asks /health again and again and
// keeps its slowest answer. Prints one line per case:
//   RESULT <case> <request seconds> <health worst ms> <health answers> <request status>
//   node bench/stalls.js <port> <cases file: one "name<TAB>command line" a line>
const fs = require("fs");
const os = require("os");
const path = require("path");
const { spawn } = require("child_process");
const [port, casesFile] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const cases = fs.readFileSync(casesFile, "utf8").split("\n").filter((l) => l.includes("\t"))
  .map((l) => l.split("\t"));

async function health() {
  const started = process.hrtime.bigint();
  try {
    const r = await fetch(`${base}/health`, { signal: AbortSignal.timeout(60000) });
    await r.text();
  } catch {
    return 60000;
  }
  return Number(process.hrtime.bigint() - started) / 1e6;
}

// The big request runs in a process of its own (curl), so that reading its answer
// does not delay this process's reading of the /health answers.
async function measure(name, cmd) {
  const started = process.hrtime.bigint();
  let done = false, status = 0;
  const body = path.join(os.tmpdir(), `kx-stall-${process.pid}.json`);
  fs.writeFileSync(body, JSON.stringify({ cmd }));
  const run = new Promise((resolve) => {
    const curl = spawn("curl", ["-s", "-o", "/dev/null", "-w", "%{http_code}", "-m", "600",
      "-H", "Content-Type: application/json", "--data-binary", `@${body}`,
      `${base}/api/v1/execute`]);
    let out = "";
    curl.stdout.on("data", (d) => { out += d; });
    curl.on("close", () => { status = out || "none"; done = true; resolve(); });
  });
  let worst = 0, answers = 0;
  while (!done) {
    // Every answer to a question asked while the request runs counts.
    worst = Math.max(worst, await health());
    answers++;
  }
  await run;
  fs.unlinkSync(body);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  console.log(`RESULT ${name} ${seconds.toFixed(2)} ${worst.toFixed(1)} ${answers} ${status}`);
}

(async () => {
  for (let i = 0; i < 5; i++) await health();  // the client's own connection set-up
  for (const [name, cmd] of cases) await measure(name, cmd);
})();
