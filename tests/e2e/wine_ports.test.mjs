// The unit tests of the Windows ports (CNG, SChannel, tar.exe), built by the windows preset and
// run under Wine, with the peers they need started here.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import path from 'node:path';
import tls from 'node:tls';
import { after, before, describe, test } from 'node:test';
import { installTar, winBuild, winePrefix, wineSkip, z } from './lib/wine.mjs';

describe('Windows ports under Wine', { skip: wineSkip }, () => {
  const prefix = winePrefix();
  const dir = prefix.dir;

  // Runs a test program to its end; its whole output is the failure's message.
  const runTests = (rel, extraEnv = {}) => {
    const exe = path.join(winBuild, rel);
    if (!fs.existsSync(exe)) throw new Error(`${exe} is not built (make windows)`);
    const p = prefix.start(exe, [], extraEnv);
    const timer = setTimeout(() => p.child.kill('SIGKILL'), 240000);
    return p.exit.then((code) => { clearTimeout(timer); return { code, out: p.out }; });
  };

  // A self-signed certificate for the given names, made by the openssl program.
  const selfSigned = (name, san) => {
    const cert = path.join(dir, `${name}.pem`), key = path.join(dir, `${name}.key`);
    const r = spawnSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
      '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=test', '-addext', `subjectAltName=${san}`], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    return { cert: fs.readFileSync(cert), key: fs.readFileSync(key), file: cert };
  };
  const listen = (server) => new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(String(server.address().port))));
  const servers = [];
  const tlsEnv = {};

  before(async () => {
    const good = selfSigned('good', 'DNS:localhost,IP:127.0.0.1');
    const other = selfSigned('other', 'DNS:elsewhere.example');
    const answer = (req, res) => { res.setHeader('Connection', 'close'); res.end('ok'); };
    const web = https.createServer({ key: good.key, cert: good.cert }, answer);
    const elsewhere = https.createServer({ key: other.key, cert: other.cert }, answer);
    const echo = tls.createServer({ key: good.key, cert: good.cert }, (s) => { s.on('error', () => {}); s.pipe(s); });
    const silent = net.createServer((s) => { s.on('error', () => {}); });
    const garbage = net.createServer((s) => { s.on('error', () => {}); s.end('HTTP/1.1 400 Bad Request\r\n\r\n' + 'x'.repeat(4000)); });
    const closing = net.createServer((s) => { s.on('error', () => {}); s.destroy(); });
    servers.push(web, elsewhere, echo, silent, garbage, closing);
    for (const s of servers) s.on('tlsClientError', () => {});
    Object.assign(tlsEnv, {
      QORV_TLS_PORT: await listen(web), QORV_TLS_OTHER_PORT: await listen(elsewhere),
      QORV_TLS_ECHO_PORT: await listen(echo), QORV_TLS_SILENT_PORT: await listen(silent),
      QORV_TLS_GARBAGE_PORT: await listen(garbage), QORV_TLS_CLOSING_PORT: await listen(closing),
      QORV_TLS_CA: z(good.file), QORV_TLS_OTHER_CA: z(other.file),
    });
  });
  after(() => { for (const s of servers) { s.closeAllConnections?.(); s.close(); } });

  test('kit: hashes, sealing and key agreement over CNG, TLS over SChannel', { timeout: 300000 }, async () => {
    const r = await runTests('packages/kit/kit_ports_test.exe', tlsEnv);
    assert.equal(r.code, 0, r.out);
    assert.match(r.out, /\[  PASSED  \]/, r.out);
  });

  test('hostfs: archives through tar.exe, with the same refusals', { timeout: 300000 }, async () => {
    installTar(prefix);
    const r = await runTests('qorv-base/internal/hostfs/qorv_hostfs_ports_test.exe');
    assert.equal(r.code, 0, r.out);
    assert.match(r.out, /\[  PASSED  \]/, r.out);
  });

  test('auth: bcrypt gives the hashes libxcrypt gives', { timeout: 300000 }, async () => {
    const r = await runTests('qorv-base/internal/auth/qorv_auth_ports_test.exe');
    assert.equal(r.code, 0, r.out);
    assert.match(r.out, /\[  PASSED  \]/, r.out);
  });
});
