// A stand-in for the desktop's browser helper: serves fill.sock (owner-only unless told
// otherwise), records every request line, and answers as scripted: "ok", "refuse", "garbage",
// "nothing" (reads the request, then closes without a word), "noLF" (a whole reply without its line end), "flood" (bytes without
// end) or "silent" (never answers).
import { createServer } from 'node:net';
import { chmodSync, mkdirSync, rmSync } from 'node:fs';
import { dirname } from 'node:path';

export async function startFillHelper(path, { mode = 0o600 } = {}) {
  mkdirSync(dirname(path), { recursive: true, mode: 0o700 });
  rmSync(path, { force: true });
  const helper = { path, lines: [], behaviour: 'ok', reply: { filled: ['username', 'password'], page: 'https://example.com/login', note: '' } };
  const sockets = new Set();
  const server = createServer((s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
    s.on('error', () => {});
    let buf = Buffer.alloc(0);
    s.on('data', (d) => {
      buf = Buffer.concat([buf, d]);
      const at = buf.indexOf(10);
      if (at < 0) return;
      const line = buf.subarray(0, at).toString('utf8');
      helper.lines.push(line);
      switch (helper.behaviour) {
        // Closing before the request is read would race the base's write into a broken pipe.
        case 'nothing':
          return s.destroy();
        case 'ok':
          return s.end(JSON.stringify({ ok: true, ...helper.reply }) + '\n');
        case 'refuse':
          return s.end(JSON.stringify({ ok: false, error: helper.error ?? '' }) + '\n');
        case 'garbage':
          return s.end('not json\n');
        case 'noLF':
          return s.end(JSON.stringify({ ok: true, ...helper.reply }));
        case 'flood': {
          const chunk = Buffer.alloc(64 << 10, 'x');
          const pump = () => {
            while (!s.destroyed && s.write(chunk));
            if (!s.destroyed) s.once('drain', pump);
          };
          return pump();
        }
        case 'silent':
          return;
      }
    });
  });
  await new Promise((r) => server.listen(path, r));
  chmodSync(path, mode);
  helper.close = () =>
    new Promise((r) => {
      for (const s of sockets) s.destroy();
      server.close(() => r());
    });
  return helper;
}
