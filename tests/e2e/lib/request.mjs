// HTTP requests of the end-to-end tests: one exchange per connection, over TCP or a unix socket.
import { request as httpRequest } from 'node:http';

// One request on a fresh connection: over the unix socket when `socket` is given, else to `url`.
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
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (d) => (text += d));
        res.on('end', () => {
          let json;
          try {
            json = JSON.parse(text);
          } catch {}
          resolve({ status: res.statusCode, headers: res.headers, text, json });
        });
      },
    );
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}
