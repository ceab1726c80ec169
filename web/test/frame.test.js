import { afterEach, describe, expect, it, vi } from 'vitest';
import { FrameStore } from '../src/lib/frame.js';

class FakeSource {
  static last;
  constructor(url) {
    this.url = url;
    this.on = {};
    FakeSource.last = this;
  }
  addEventListener(type, fn) {
    this.on[type] = fn;
  }
  close() {
    this.closed = true;
  }
}

function fakeBase(answers) {
  const asked = [];
  vi.stubGlobal('EventSource', FakeSource);
  vi.stubGlobal('fetch', async (url) => {
    const route = url.replace(/^\/v1/, '');
    asked.push(route);
    const body = answers[route];
    return new Response(body === undefined ? '{"message":"not found"}' : JSON.stringify(body), { status: body === undefined ? 404 : 200 });
  });
  return asked;
}

const flush = () => vi.advanceTimersByTimeAsync(0);

describe('the frame store', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('reloads once for a burst of live updates, 200 ms after the first', async () => {
    vi.useFakeTimers();
    const asked = fakeBase({
      '/crews': [{ name: 'b' }, { name: 'a' }],
      '/outbound': [{ status: 'pending' }, { status: 'sent' }, { status: 'pending' }],
      '/update': { available: true },
      '/hub': { signedIn: false, canSignIn: true },
      '/crews/a/agents': { agents: [{ name: 'core', role: 'core' }], vantrel: '' },
    });
    const store = new FrameStore();
    const stop = store.start();
    store.setCrew('a');
    await flush();
    expect(store.state.crews.map((c) => c.name)).toEqual(['a', 'b']);
    expect([store.state.waiting, store.state.update, store.state.bots.list.length]).toEqual([2, true, 1]);

    const before = asked.filter((r) => r === '/crews').length;
    for (let i = 0; i < 10; i++) FakeSource.last.on.update();
    expect(store.state.live).toBe(true);
    await vi.advanceTimersByTimeAsync(199);
    expect(store.state.revision).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.state.revision).toBe(1);
    expect(asked.filter((r) => r === '/crews').length).toBe(before + 1);

    // The bots are read every 5 s while the crew is current.
    const bots = () => asked.filter((r) => r === '/crews/a/agents').length;
    const n = bots();
    await vi.advanceTimersByTimeAsync(5000);
    expect(bots()).toBe(n + 1);
    stop();
    expect(FakeSource.last.closed).toBe(true);
    await vi.advanceTimersByTimeAsync(10000);
    expect(bots()).toBe(n + 1);
  });

  it('keeps the previous values when a background read fails, but shows no crews when they fail', async () => {
    vi.useFakeTimers();
    const answers = { '/crews': [{ name: 'a' }], '/outbound': [{ status: 'pending' }], '/update': { available: true } };
    fakeBase(answers);
    const store = new FrameStore();
    const stop = store.start();
    await flush();
    delete answers['/crews'];
    delete answers['/outbound'];
    delete answers['/update'];
    FakeSource.last.on.update();
    await vi.advanceTimersByTimeAsync(200);
    expect([store.state.crews, store.state.waiting, store.state.update]).toEqual([[], 1, true]);
    stop();
  });
});
