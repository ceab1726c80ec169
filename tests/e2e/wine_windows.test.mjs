// The installer's and the app's windows under Wine with its null graphics driver: a probe program
// of ours finds the windows, reads their controls and clicks them as a person would. Wine has no
// WebView2, so the installer shows its plain wizard and the app window its browser fallback.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { appWindow, clientStub, probe, windowPrefix, winPrograms, wineSkip, z } from './lib/wine.mjs';

const { installer } = winPrograms;

// The subsystem field of a PE file's optional header: 2 is a window program, 3 a console one.
function peSubsystem(file) {
  const b = fs.readFileSync(file);
  const pe = b.readUInt32LE(0x3c);
  assert.equal(b.toString('latin1', pe, pe + 4), 'PE\0\0', file);
  return b.readUInt16LE(pe + 24 + 68);
}

describe('programs built for Windows', { skip: fs.existsSync(installer) ? false : `no ${installer}` }, () => {
  test('the installer and the app window are window programs, the probe a console one', () => {
    for (const [file, want] of [[installer, 2], [appWindow, 2], [probe, 3]]) assert.equal(peSubsystem(file), want, file);
  });
});

describe('the Windows windows under Wine', { skip: wineSkip }, () => {
  const { dir, run, start, steps } = windowPrefix();
  const installDir = dir && path.join(dir, 'apps', 'Quorvel');

  test('without WebView2 the app window says so and, with no base answering, says that too; a second start only ends', async () => {
    const w = start(appWindow);
    let out = steps('box', '1');
    assert.match(out, /^box Quorvel: The Quorvel window needs Microsoft Edge WebView2 Runtime .*\\n\\nWebView2 Runtime: not installed\n$/);
    // The first copy now looks for the base's page for 30 s; a second copy meanwhile finds it running.
    const second = run(appWindow, ['/settings/general'], { timeout: 60000 });
    assert.equal(second.status, 0);
    out = steps('box', '1');
    assert.match(out, /^box Quorvel: qorv-base is not answering\\n\\n/);
    assert.equal(await w.exit, 0);
  });

  test('Cancel on the welcome page ends the wizard with 0 and installs nothing', async () => {
    const w = start(installer);
    const out = steps('wait', 'QuorvelSetup', 'dump', 'key', 'escape', 'gone');
    assert.match(out, /^window Quorvel Setup\n/);
    assert.match(out, /\n100 Button off < Back\n101 Button on Next >\n102 Button on Cancel\nend\n/);
    assert.equal(await w.exit, 0);
    assert.equal(fs.existsSync(path.join(dir, 'apps')), false);
  });

  test('the plain wizard relabels itself, refuses a relative folder and installs through its pages', async () => {
    const w = start(installer);
    // The language list: entry 0 is the system's language; the Korean entry relabels everything.
    let out = steps('wait', 'QuorvelSetup', 'dump');
    assert.match(out, /\n109 ComboBox on System language\n/);
    out = steps('wait', 'QuorvelSetup', 'select', '109', '2', 'dump', 'list');
    assert.doesNotMatch(out, /\n101 Button on Next >\n/);
    assert.doesNotMatch(out, /QuorvelSetup Quorvel Setup\n/);
    out = steps('wait', 'QuorvelSetup', 'select', '109', '0', 'dump', 'list');
    assert.match(out, /\n101 Button on Next >\n/);
    assert.match(out, /QuorvelSetup Quorvel Setup\n/);

    // Enter is Next; a relative folder gets its error box and the page stays.
    out = steps('wait', 'QuorvelSetup', 'key', 'enter', 'set', '107', 'Apps\\Quorvel', 'click', '101', 'box', '1', 'dump');
    assert.match(out, /\nbox Quorvel Setup: Enter the folder's full path, such as C:\\Apps\\Quorvel\.\n/);
    assert.match(out, /\n101 Button on Install\n/);
    // Back goes to the welcome page and Next returns with the typed folder kept.
    out = steps('wait', 'QuorvelSetup', 'click', '100', 'dump', 'click', '101', 'dump');
    assert.match(out, /\n101 Button on Next >\n102 Button on Cancel\nend\n/);
    assert.match(out, /\n107 Edit on Apps\\Quorvel\n/);

    out = steps('wait', 'QuorvelSetup', 'set', '107', z(installDir), 'click', '105', 'click', '108', 'click', '101', 'dump',
      'key', 'escape', 'until', '101', 'Finish', 'dump');
    // The progress page cannot be left: every button is off, Escape does nothing.
    assert.match(out, /\n0 Static on Installing\n/);
    assert.match(out, /\n100 Button off < Back\n101 Button off Next >\n102 Button off Cancel\nend\n/);
    assert.match(out, /\n0 Static on Quorvel is installed\n/);
    assert.match(out, /\n106 Button on checked Open Quorvel when I click Finish\n101 Button on Finish\nend\n$/);
    out = steps('wait', 'QuorvelSetup', 'click', '106', 'click', '101', 'gone');
    assert.equal(await w.exit, 0);
    for (const f of ['Quorvel.exe', 'Quorvel-remove.exe', 'Quorvel-run.exe', 'qorv-base.exe', 'vantrel.exe'])
      assert.ok(fs.existsSync(path.join(installDir, f)), f);
  });

  test('the remover asks first: No changes nothing, Yes removes and says so', async () => {
    const remover = path.join(installDir, 'Quorvel-remove.exe');
    assert.ok(fs.existsSync(remover), 'installed by the test before');
    let w = start(remover);
    let out = steps('box', '7');
    assert.equal(out, 'box Quorvel Setup: Remove Quorvel from this computer?\n\nYour crew, bots, and sign-in (%USERPROFILE%\\.qorv) are not deleted.\n'
      .replaceAll('\n\n', '\\n\\n'));
    assert.equal(await w.exit, 0);
    assert.ok(fs.existsSync(path.join(installDir, 'qorv-base.exe')));

    w = start(remover);
    out = steps('box', '6', 'box', '1');
    assert.match(out, /\nbox Quorvel Setup: Quorvel was removed\. Your crew, bots, and sign-in are still in %USERPROFILE%\\\.qorv\.\n$/);
    assert.equal(await w.exit, 0);
    assert.equal(fs.existsSync(path.join(installDir, 'qorv-base.exe')), false);
  });


  test('a runtime that cannot make a window: the installer hands over to its plain wizard, the app window falls back', async () => {
    // The stub stands where the per-user runtime's client library would be.
    const version = '120.0.2210.1';
    const runtimeDir = path.join(dir, 'webview');
    fs.mkdirSync(path.join(runtimeDir, version, 'EBWebView', 'x64'), { recursive: true });
    fs.copyFileSync(clientStub, path.join(runtimeDir, version, 'EBWebView', 'x64', 'EmbeddedBrowserWebView.dll'));
    const key = 'HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}';
    for (const [name, value] of [['pv', version], ['location', z(runtimeDir)]])
      assert.equal(run('reg', ['add', key, '/v', name, '/d', value, '/f']).status, 0);
    const log = path.join(dir, 'client.log');
    const extra = { QORV_CLIENT_STUB_LOG: z(log) };

    const w = start(installer, [], extra);
    const out = steps('wait', 'QuorvelSetup', 'dump', 'key', 'escape', 'gone');
    assert.match(out, /\n101 Button on Next >\n/);
    assert.equal(await w.exit, 0);
    // Asked for the installed runtime, with the setup's own data folder.
    assert.match(fs.readFileSync(log, 'utf8'), /^1 0 C:\\users\\[^\\]+\\AppData\\Local\\qorv\\setup(-admin)?\r?\n$/);

    const a = start(appWindow, [], extra);
    assert.match(steps('box', '1'), new RegExp(`\\\\n\\\\nWebView2 ${version.replaceAll('.', '\\.')}: no window\n$`));
    assert.match(steps('box', '1'), /^box Quorvel: qorv-base is not answering/);
    assert.equal(await a.exit, 0);
    assert.match(fs.readFileSync(log, 'utf8'), /\n1 0 C:\\users\\[^\\]+\\AppData\\Local\\qorv\\app\r?\n$/);
  });
});
