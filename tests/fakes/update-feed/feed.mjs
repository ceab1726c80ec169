// A loopback stand-in for the hub's update feed: the manifest of each channel and the builds
// behind it, with the failures a test asks for, and a log of every request.
//   GET /api/v1/version?channel=C     the manifest of channel C
//   GET /downloads/KEY-PLATFORM       a stable build, /downloads/nightly/KEY-PLATFORM a nightly one
import { createServer } from 'node:http';
import { createHash } from 'node:crypto';

export const sha256 = (data) => createHash('sha256').update(data).digest('hex');

// This machine's key in the manifest, as the base names it.
export const platform = `linux-${process.arch === 'arm64' ? 'arm64' : 'amd64'}`;

// startFeed() -> feed. feed.publish(channel, key, { version, data, from, digest, platform })
// puts a build into a channel's manifest: digest overrides the real one (a wrong or upper-case
// digest, or null for none), platform the key it is listed under, from the entry's channel.
export async function startFeed() {
  const feed = {
    url: '',
    channels: { stable: {}, nightly: {} },
    builds: new Map(), // "stable/key" or "nightly/key" -> bytes
    requests: [], // { method, path }
    manifestStatus: 200,
    manifestBody: null, // raw text instead of the manifest
    slowMs: 0, // pause between chunks of a download
    noLength: false, // downloads without Content-Length
    hugeBytes: 0, // a download of this many zero bytes instead of the build
  };
  feed.publish = (channel, key, { version, data, from = channel, digest, platform: plat = platform }) => {
    const bytes = Buffer.from(data);
    feed.builds.set(`${from}/${key}`, bytes);
    const platforms = {};
    if (digest !== null) platforms[plat] = digest ?? sha256(bytes);
    feed.channels[channel][key] = { version, sha256: { [plat]: sha256(bytes) }, platforms, channel: from };
  };
  feed.unpublish = (channel, key) => delete feed.channels[channel][key];

  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://feed');
    feed.requests.push({ method: req.method, path: url.pathname + url.search });
    if (url.pathname === '/api/v1/version') {
      if (feed.manifestStatus !== 200) {
        res.writeHead(feed.manifestStatus, { 'content-type': 'application/json' });
        return res.end('{"message":"no"}');
      }
      res.writeHead(200, { 'content-type': 'application/json' });
      if (feed.manifestBody !== null) return res.end(feed.manifestBody);
      return res.end(JSON.stringify({ programs: feed.channels[url.searchParams.get('channel')] ?? {} }));
    }
    const m = /^\/downloads\/(nightly\/)?(.+)-(linux-[a-z0-9]+|windows-amd64)$/.exec(url.pathname);
    const bytes = m && feed.builds.get(`${m[1] ? 'nightly' : 'stable'}/${m[2]}`);
    if (!bytes) {
      res.writeHead(404);
      return res.end();
    }
    if (feed.hugeBytes) {
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      const chunk = Buffer.alloc(1 << 20);
      let left = feed.hugeBytes;
      const more = () => {
        while (left > 0) {
          const n = Math.min(left, chunk.length);
          left -= n;
          if (!res.write(n === chunk.length ? chunk : chunk.subarray(0, n))) return res.once('drain', more);
        }
        res.end();
      };
      res.on('error', () => {});
      return more();
    }
    res.writeHead(200, feed.noLength ? { 'content-type': 'application/octet-stream' } : { 'content-type': 'application/octet-stream', 'content-length': bytes.length });
    if (!feed.slowMs) return res.end(bytes);
    for (let i = 0; i < bytes.length; i += 1 << 16) {
      res.write(bytes.subarray(i, i + (1 << 16)));
      await new Promise((r) => setTimeout(r, feed.slowMs));
    }
    res.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  feed.url = `http://127.0.0.1:${server.address().port}`;
  feed.close = () =>
    new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(() => resolve());
    });
  return feed;
}
