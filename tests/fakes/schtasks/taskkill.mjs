#!/usr/bin/env node
// A stand-in for Windows' taskkill.exe: ends the processes given by /PID (with /T their process
// group too). It logs its arguments so tests can see which processes the installer chose.
import { logCall } from './common.mjs';

const args = process.argv.slice(2);
logCall('taskkill', args);
const tree = args.some((a) => a.toUpperCase() === '/T');
let status = 0;
for (let i = 0; i < args.length; i++) {
  if (args[i].toUpperCase() !== '/PID') continue;
  const pid = Number(args[++i]);
  try {
    process.kill(pid, 'SIGKILL');
    if (tree) try { process.kill(-pid, 'SIGKILL'); } catch {}
    console.log(`SUCCESS: The process with PID ${pid} has been terminated.`);
  } catch {
    console.log(`ERROR: The process "${pid}" not found.`);
    status = 128;
  }
}
process.exit(status);
