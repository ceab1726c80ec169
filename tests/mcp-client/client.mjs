// The official MCP client over its stdio transport, started on a program of ours.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

// Starts `command args` as the client's server and completes the handshake. Gives the client,
// and the server's standard error as collected so far (stderr()).
export async function connect({ command, args = [], env }) {
  const transport = new StdioClientTransport({ command, args, env, stderr: 'pipe' });
  let err = '';
  transport.stderr?.on('data', (d) => (err += d));
  const client = new Client({ name: 'quorvel-e2e', version: '1.0.0' });
  await client.connect(transport);
  return { client, transport, stderr: () => err };
}
