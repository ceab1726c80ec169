// A scripted VNC server on 127.0.0.1 for the viewer's tests: it plays the server side of the
// RFB opening as each test asks (version, security types, refusals, results, silence) and, once
// open, answers the client's ClientInit with "INIT" and echoes every later byte.
import { createServer } from 'node:net';

function reason(text) {
  const b = Buffer.from(text);
  const len = Buffer.alloc(4);
  len.writeUInt32BE(b.length);
  return Buffer.concat([len, b]);
}

// opts: version (12 bytes), types (list), refuse (reason text), result (0, or a reason text,
// or null for a failure with no reason), silent (never speak), stream (after ClientInit, send
// that many bytes as fast as the client takes them, instead of the echo).
function streamTo(sock, total) {
  const block = Buffer.alloc(1 << 20, 0x5a);
  let left = total;
  const pump = () => {
    while (left > 0) {
      const n = Math.min(left, block.length);
      left -= n;
      if (!sock.write(n === block.length ? block : block.subarray(0, n))) return sock.once('drain', pump);
    }
    sock.end();
  };
  pump();
}

export async function startVNC(opts = {}) {
  const log = { connections: 0, responses: [], clientInit: [], versions: [] };
  const sockets = new Set();
  const server = createServer((sock) => {
    log.connections++;
    sockets.add(sock);
    sock.on('close', () => sockets.delete(sock));
    sock.on('error', () => {});
    if (opts.silent) return;
    let buf = Buffer.alloc(0);
    let step = 'version';
    let want = 12;
    const challenge = Buffer.from('0123456789abcdef');
    sock.write(opts.version ?? 'RFB 003.008\n');
    sock.on('data', (d) => {
      buf = Buffer.concat([buf, d]);
      for (;;) {
        if (step === 'open') {
          if (buf.length) sock.write(buf);
          buf = Buffer.alloc(0);
          return;
        }
        if (buf.length < want) return;
        const chunk = buf.subarray(0, want);
        buf = buf.subarray(want);
        if (step === 'version') {
          log.versions.push(chunk.toString('latin1'));
          if (opts.refuse !== undefined) {
            sock.end(Buffer.concat([Buffer.from([0]), reason(opts.refuse)]));
            return;
          }
          const types = opts.types ?? [2];
          sock.write(Buffer.from([types.length, ...types]));
          step = 'type';
          want = 1;
        } else if (step === 'type') {
          if (chunk[0] === 2) {
            sock.write(challenge);
            step = 'auth';
            want = 16;
          } else {
            finish();
          }
        } else if (step === 'auth') {
          log.responses.push(chunk.toString('hex'));
          finish();
        } else if (step === 'init') {
          log.clientInit.push(chunk[0]);
          if (opts.stream) {
            streamTo(sock, opts.stream);
            step = 'done';
            want = Infinity;
            return;
          }
          sock.write('INIT');
          step = 'open';
        }
      }
      function finish() {
        const result = 'result' in opts ? opts.result : 0;
        if (result === 0) {
          sock.write(Buffer.alloc(4));
          step = 'init';
          want = 1;
        } else {
          const head = Buffer.from([0, 0, 0, 1]);
          sock.end(result === null ? head : Buffer.concat([head, reason(result)]));
          step = 'done';
          want = Infinity;
        }
      }
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    port: server.address().port,
    log,
    async stop() {
      for (const s of sockets) s.destroy();
      await new Promise((r) => server.close(r));
    },
  };
}
