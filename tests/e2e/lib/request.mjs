// HTTP requests of the end-to-end tests: one exchange per connection, over TCP or a unix socket,
// and a reader of the lines of a streamed answer.
import { request as httpRequest } from 'node:http';

// Calls fn with each whole line that a readable stream carries, without its newline.
export function onLines(stream, fn) {
  let buf = '';
  stream.setEncoding('utf8');
  stream.on('data', (d) => {
    buf += d;
    for (let i; (i = buf.indexOf('\n')) >= 0; ) {
      const line = buf.slice(0, i);
      buf = buf.slice(i + 1);
      fn(line);
    }
  });
}

// One request on a fresh connection: over the unix socket when `socket` is given, else to `url`.
// The answer's bytes are in `body`, their UTF-8 text in `text`, and `json` when they parse.
export function send({ socket, url, method = 'GET', path = '/', headers = {}, body }) {
  return new Promise((resolve, reject) => {
    const target = url ? new URL(path, url) : null;
    const req = httpRequest(
      {
        socketPath: socket,
        host: target?.hostname,
        port: target?.port,
        path: target ? target.pathname + target.search : path,
        method,
        headers: { Connection: 'close', ...headers },
        agent: false,
      },
      (res) => {
        const chunks = [];
        res.on('data', (d) => chunks.push(d));
        res.on('end', () => {
          const body = Buffer.concat(chunks);
          const text = body.toString('utf8');
          let json;
          try {
            json = JSON.parse(text);
          } catch {}
          resolve({ status: res.statusCode, headers: res.headers, text, json, body });
        });
      },
    );
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// A call of the base's API over its socket, with a JSON body when one is given.
export function baseApi(home, method, path, body) {
  return send({
    socket: home.socket,
    method,
    path,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
}
