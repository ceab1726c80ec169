// The app window under Wine, which has no WebView2: the fallback's messages, and the single
// instance while the first copy runs.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { appWindow, windowPrefix, wineSkip } from './lib/wine.mjs';

describe('the app window under Wine', { skip: wineSkip }, () => {
  const w32 = windowPrefix();

  test('without WebView2 it says so and, with no base answering, says that too; a second start only ends', async () => {
    const { run, start, steps } = w32;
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

});
