// While one big request runs through the gateway, asks /health again and again and
// keeps its slowest answer: until the request's connection has closed and AFTER_MS
// past that, so the freeing of a large answer counts too. Prints one line per case:
//   RESULT <case> <request seconds> <health worst ms> <health answers> <request status>
//   node bench/stalls.js <port> <cases file: one "name<TAB>command line" a line> [limit s]
// A request still running after the limit (default 600 s) is given up: status 000.
// KX_STALL_IDLE_CONNECTIONS=N opens N connections first and leaves them idle meanwhile.
const fs = require("fs");
const os = require("os");
const path = require("path");
const { spawn } = require("child_process");
const [port, casesFile, limit = "600"] = process.argv.slice(2);
const AFTER_MS = 500;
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
  let closed = 0n, status = 0;
  const body = path.join(os.tmpdir(), `kx-stall-${process.pid}.json`);
  fs.writeFileSync(body, JSON.stringify({ cmd }));
  const run = new Promise((resolve) => {
    const curl = spawn("curl", ["-s", "-o", "/dev/null", "-w", "%{http_code}", "-m", limit,
      "-H", "Content-Type: application/json", "--data-binary", `@${body}`,
      `${base}/api/v1/execute`]);
    let out = "";
    curl.stdout.on("data", (d) => { out += d; });
    // curl has ended, so its connection is closed.
    curl.on("close", () => { status = out || "none"; closed = process.hrtime.bigint(); resolve(); });
  });
  let worst = 0, answers = 0;
  const after = BigInt(AFTER_MS) * 1000000n;
  while (!closed || process.hrtime.bigint() - closed < after) {
    // Every answer to a question asked while the request runs, or just after, counts.
    worst = Math.max(worst, await health());
    answers++;
  }
  await run;
  fs.unlinkSync(body);
  const seconds = Number(closed - started) / 1e9;
  console.log(`RESULT ${name} ${seconds.toFixed(2)} ${worst.toFixed(1)} ${answers} ${status}`);
}

// Connections opened one after another and left idle; the service may close some.
async function idleConnections(count) {
    const net = require('net');
    const sockets = [];
    for (let i = 0; i < count; i++) {
        const s = net.connect(Number(port), '127.0.0.1');
        s.on('error', () => {});
        sockets.push(s);
        await new Promise((r) => {
            s.once('connect', r);
            s.once('error', r);
            s.once('close', r);
        });
    }
    return sockets;
}

(async () => {
    const idle = await idleConnections(Number(process.env.KX_STALL_IDLE_CONNECTIONS || 0));
    for (let i = 0; i < 5; i++) await health();  // the client's own connection set-up
    for (const [name, cmd] of cases) await measure(name, cmd);
    for (const s of idle) s.destroy();
})();
