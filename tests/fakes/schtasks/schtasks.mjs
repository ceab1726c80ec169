#!/usr/bin/env node
// A stand-in for Windows' schtasks.exe: keeps each task's XML under %SystemRoot%\Tasks, answers
// /Query, and /Run really starts the task's command in its working folder. FAKE_SCHTASKS_DENY
// names the verbs (such as "Create" or "Delete") to refuse the way Windows refuses a task that
// an administrator made.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { logCall, splitCommandLine, stateDir } from './common.mjs';

const args = process.argv.slice(2);
logCall('schtasks', args);
const verb = (args[0] ?? '').replace(/^\//, '');
const opt = (name) => {
  const i = args.findIndex((a) => a.toUpperCase() === name);
  return i >= 0 ? args[i + 1] : undefined;
};
const name = opt('/TN');
const deny = (process.env.FAKE_SCHTASKS_DENY ?? '').split(',').filter(Boolean);
const dir = stateDir('Tasks');
const file = name ? path.join(dir, encodeURIComponent(name) + '.json') : '';
const load = () => (fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null);
const fail = (msg) => {
  process.stdout.write(msg + '\r\n');
  process.exit(1);
};

if (deny.some((d) => d.toLowerCase() === verb.toLowerCase())) fail('ERROR: Access is denied.');
if (!name) fail('ERROR: Invalid syntax.');

const unescape = (s) =>
  s.replace(/&#x([0-9a-fA-F]+);/g, (_, h) => String.fromCodePoint(parseInt(h, 16)))
    .replace(/&#([0-9]+);/g, (_, d) => String.fromCodePoint(Number(d)))
    .replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
const element = (xml, tag) => {
  const m = xml.match(new RegExp(`<${tag}>([^<]*)</${tag}>`));
  return m ? unescape(m[1]) : '';
};

switch (verb.toLowerCase()) {
  case 'create': {
    const raw = fs.readFileSync(opt('/XML'));
    if (raw[0] !== 0xff || raw[1] !== 0xfe) fail('ERROR: The task XML is not UTF-16.');
    const xml = raw.subarray(2).toString('utf16le');
    if (/[^\r]\n/.test(xml)) fail('ERROR: The task XML has a bare line feed.');
    if (load() && !args.some((a) => a.toUpperCase() === '/F')) fail('ERROR: Cannot create a file when that file already exists.');
    const task = {
      name, xml,
      command: element(xml, 'Command'),
      arguments: element(xml, 'Arguments'),
      workingDirectory: element(xml, 'WorkingDirectory'),
      atBoot: xml.includes('<BootTrigger>'),
      pids: load()?.pids ?? [],
    };
    fs.writeFileSync(file, JSON.stringify(task, null, 2));
    console.log(`SUCCESS: The scheduled task "${name.replace(/^\\/, '')}" has successfully been created.`);
    break;
  }
  case 'query': {
    const t = load();
    if (!t) fail('ERROR: The system cannot find the file specified.');
    console.log(`${name}  ${t.pids.length ? 'Running' : 'Ready'}`);
    break;
  }
  case 'run': {
    const t = load();
    if (!t) fail('ERROR: The system cannot find the file specified.');
    const p = spawn(t.command, splitCommandLine(t.arguments), { cwd: t.workingDirectory, detached: true, stdio: 'ignore' });
    await new Promise((resolve) => {
      p.once('spawn', resolve);
      p.once('error', (e) => fail(`ERROR: ${e.message}`));
    });
    t.pids.push(p.pid);
    fs.writeFileSync(file, JSON.stringify(t, null, 2));
    p.unref();
    console.log(`SUCCESS: Attempted to run the scheduled task "${name.replace(/^\\/, '')}".`);
    break;
  }
  case 'end': {
    const t = load();
    if (!t) fail('ERROR: The system cannot find the file specified.');
    // Task Scheduler ends the task's process itself, without asking it first.
    for (const pid of t.pids) {
      try { process.kill(pid, 'SIGKILL'); } catch {}
    }
    t.pids = [];
    fs.writeFileSync(file, JSON.stringify(t, null, 2));
    console.log(`SUCCESS: The scheduled task "${name.replace(/^\\/, '')}" has been terminated successfully.`);
    break;
  }
  case 'delete': {
    if (!load()) fail('ERROR: The system cannot find the file specified.');
    fs.rmSync(file);
    console.log(`SUCCESS: The scheduled task "${name.replace(/^\\/, '')}" was successfully deleted.`);
    break;
  }
  default:
    fail('ERROR: Invalid argument/option.');
}
