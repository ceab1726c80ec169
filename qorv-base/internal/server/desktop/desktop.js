// The desktop viewer: noVNC on the bridge at ./ws, and a keys field for phone keyboards.
import RFB from './novnc/core/rfb.js';
import Keyboard from './novnc/core/input/keyboard.js';
import KeyTable from './novnc/core/input/keysym.js';
import keysyms from './novnc/core/input/keysymdef.js';
import { isTouchDevice } from './novnc/core/util/browser.js';

const $ = (id) => document.getElementById(id);
const screen = $('screen');
const status = $('status');
const reconnect = $('reconnect');
const keyboardButton = $('keyboard');
const keys = $('keys');

function segmentAfter(parts, name) {
  const i = parts.indexOf(name);
  if (i < 0 || i + 1 >= parts.length) return '';
  try {
    return decodeURIComponent(parts[i + 1]);
  } catch {
    return '';
  }
}

const parts = location.pathname.split('/');
const crew = segmentAfter(parts, 'crews');
const bot = segmentAfter(parts, 'agents');
$('name').textContent = bot ? `${bot} · desktop` : 'Desktop';
document.title = bot ? `${bot} desktop` : 'Desktop';
if (crew && bot) $('back').href = `/work/${encodeURIComponent(crew)}/${encodeURIComponent(bot)}`;

let rfb = null;

function connect() {
  reconnect.hidden = true;
  status.textContent = 'Connecting…';
  const url = new URL('ws', location.href);
  url.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
  rfb = new RFB(screen, url.href, { shared: true });
  rfb.scaleViewport = true;
  rfb.resizeSession = false;
  rfb.focusOnClick = false;
  rfb.addEventListener('connect', () => {
    status.textContent = "Connected. What you type and click reaches the bot's desktop too.";
    if (document.activeElement !== keys) rfb.focus();
  });
  rfb.addEventListener('disconnect', (e) => {
    status.textContent = e.detail.clean ? 'Disconnected.' : 'Could not reach the desktop. It runs only while the bot is using it.';
    reconnect.hidden = false;
    rfb = null;
  });
}

screen.addEventListener('mousedown', () => {
  if (rfb && document.activeElement !== keys) rfb.focus();
});
reconnect.addEventListener('click', connect);

// The phone keyboard writes into the keys field; real key events go through noVNC's handler,
// and text changes become key presses here.
const REST = '_'.repeat(99);
let last = REST;
keys.value = REST;

const keyboard = new Keyboard(keys);
keyboard.onkeyevent = (keysym, code, down) => {
  if (rfb) rfb.sendKey(keysym, code, down);
};
keyboard.grab();

function press(keysym) {
  if (rfb) rfb.sendKey(keysym);
}

function sendText(text) {
  for (const ch of text) {
    if (ch === '\n') press(KeyTable.XK_Return);
    else press(keysyms.lookup(ch.codePointAt(0)));
  }
}

function refill() {
  keys.value = REST;
  last = REST;
  keys.setSelectionRange(REST.length, REST.length);
}

keys.addEventListener('input', () => {
  const text = keys.value;
  const length = Math.max(keys.selectionStart ?? 0, text.length);
  const now = text.slice(0, length);
  let same = 0;
  const shorter = Math.min(now.length, last.length);
  while (same < shorter && now[same] === last[same]) same++;
  if (same < shorter) {
    for (let i = same; i < last.length; i++) press(KeyTable.XK_BackSpace);
    sendText(now.slice(same));
  } else if (now.length > last.length) {
    sendText(now.slice(last.length));
  } else {
    for (let i = now.length; i < last.length; i++) press(KeyTable.XK_BackSpace);
  }
  if (now.length > 198) {
    refill();
  } else if (now.length === 0) {
    refill();
    keys.blur();
    setTimeout(() => keys.focus(), 0);
  } else {
    last = now;
  }
});

function showPressed() {
  keyboardButton.setAttribute('aria-pressed', document.activeElement === keys ? 'true' : 'false');
}
keys.addEventListener('focus', showPressed);
keys.addEventListener('blur', showPressed);
keyboardButton.addEventListener('mousedown', (e) => e.preventDefault());
keyboardButton.addEventListener('click', () => {
  if (document.activeElement === keys) {
    keys.blur();
  } else {
    keys.focus();
    keys.setSelectionRange(keys.value.length, keys.value.length);
  }
});
// While the keyboard is open, a press outside links and buttons leaves it open.
document.addEventListener('pointerdown', (e) => {
  if (document.activeElement === keys && !e.target.closest('a, button')) e.preventDefault();
});
if (isTouchDevice) keyboardButton.hidden = false;
window.addEventListener('touchstart', () => (keyboardButton.hidden = false), { once: true, passive: true });

connect();
