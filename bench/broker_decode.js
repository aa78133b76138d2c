// The recorded market data stream of bench_broker_decode through @stoqey/ib:
// a local fake gateway sends the stream after the session start, then a
// current-time message as the end marker; the rate is the stream's tick
// messages over the time from nextValidId to that marker.
//   node bench/broker_decode.js <stream file> [repeats]
// Prints "stoqey_ib_messages_per_second=<n>".
'use strict';
const fs = require('fs');
const net = require('net');
const { IBApi, EventName } = require('@stoqey/ib');

const streamFile = process.argv[2];
const repeats = Number(process.argv[3] || 3);
const stream = fs.readFileSync(streamFile);
const messages = Number(fs.readFileSync(streamFile + '.count', 'utf8').trim());

function frame(fields) {
  const body = Buffer.from(fields.map((f) => String(f) + '\0').join(''), 'latin1');
  const len = Buffer.alloc(4);
  len.writeUInt32BE(body.length);
  return Buffer.concat([len, body]);
}

const server = net.createServer((sock) => {
  let stage = 0;
  let buffered = Buffer.alloc(0);
  sock.on('data', (chunk) => {
    buffered = Buffer.concat([buffered, chunk]);
    if (stage === 0 && buffered.length >= 8) {
      const len = buffered.readUInt32BE(4);
      if (buffered.length < 8 + len) return;
      buffered = buffered.subarray(8 + len);
      stage = 1;
      sock.write(frame([187, '20250101 12:00:00 UTC']));
    }
    if (stage === 1 && buffered.length >= 4) {  // START_API
      stage = 2;
      sock.write(Buffer.concat([frame([15, 1, 'DU1234567']), frame([9, 1, 1])]));
      for (let k = 0; k < repeats; ++k) sock.write(stream);
      sock.write(frame([49, 1, 1700000000]));
    }
  });
  sock.on('error', () => {});
});

server.listen(0, '127.0.0.1', () => {
  const ib = new IBApi({ host: '127.0.0.1', port: server.address().port, clientId: 1 });
  let t0 = 0;
  let ticks = 0;
  for (const e of [EventName.tickPrice, EventName.tickSize, EventName.tickString,
                   EventName.tickGeneric, EventName.tickOptionComputation]) {
    ib.on(e, () => { ++ticks; });
  }
  ib.on(EventName.error, (err, code) => {
    console.error('error', code, String((err && err.message) || err));
  });
  ib.once(EventName.nextValidId, () => { t0 = process.hrtime.bigint(); });
  ib.once(EventName.currentTime, () => {
    const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
    const rate = (messages * repeats) / seconds;
    console.log(`stoqey_ib_messages_per_second=${Math.round(rate)}`);
    console.log(`stoqey_ib_events=${ticks} messages=${messages * repeats} seconds=${seconds.toFixed(3)}`);
    ib.disconnect();
    server.close();
    process.exit(0);
  });
  ib.connect();
  setTimeout(() => { console.error('timed out'); process.exit(1); }, 120000);
});
