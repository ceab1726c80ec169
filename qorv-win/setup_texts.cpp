#include "qorv-win/setup_texts.h"

namespace qorvwin {

const std::string_view kSetupPageTemplate = R"page(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:">
<title>Quorvel Setup</title>
<style>
  * { box-sizing: border-box; }
  html, body { margin: 0; height: 100%; }
  body { display: flex; font: 14px "Segoe UI", system-ui, sans-serif; color: #1b2430; background: #fff; user-select: none; -webkit-user-select: none; }
  html[lang="ko"] body { font-family: "Malgun Gothic", "Segoe UI", system-ui, sans-serif; word-break: keep-all; }
  #band { width: 212px; flex: none; padding: 24px 18px; color: #fff; background: linear-gradient(160deg, #0f8f8a, #2456c9); display: flex; flex-direction: column; }
  #logo { width: 76px; height: 76px; border-radius: 16px; background: #fff; display: block; }
  #product { font-size: 22px; font-weight: 600; margin-top: 12px; }
  #tagline { opacity: .85; margin-top: 4px; }
  #rail { list-style: none; padding: 0; margin: 28px 0 0; counter-reset: step; }
  #rail li { counter-increment: step; padding: 6px 0; opacity: .6; }
  #rail li::before { content: counter(step); display: inline-block; width: 22px; height: 22px; line-height: 22px; text-align: center; border-radius: 50%; border: 1px solid #fff; margin-right: 8px; font-size: 12px; }
  #rail li.done { opacity: .85; }
  #rail li.current { opacity: 1; font-weight: 600; }
  #foot { margin-top: auto; font-size: 12px; }
  #foot select { width: 100%; margin-top: 4px; }
  #version { margin-top: 8px; opacity: .8; }
  main { flex: 1; display: flex; flex-direction: column; }
  section { flex: 1; padding: 28px 32px 0; overflow: auto; }
  section[hidden] { display: none; }
  h1 { font-size: 22px; font-weight: 600; margin: 0 0 8px; }
  .lead { color: #4a5566; margin: 0 0 18px; }
  .fact { margin: 0 0 12px; }
  .fact b { display: block; }
  .fact small { color: #5b6575; }
  .box { border: 1px solid #cfe0f5; background: #f1f7ff; border-radius: 6px; padding: 10px 12px; }
  .alert { border: 1px solid #e3a3a3; background: #fdf0f0; color: #8a1f1f; border-radius: 6px; padding: 8px 12px; margin-bottom: 12px; }
  .row { display: flex; gap: 8px; }
  #dir { flex: 1; padding: 6px 8px; font: inherit; user-select: text; -webkit-user-select: text; }
  .check { display: block; border: 1px solid #d8dee8; border-radius: 6px; padding: 8px 10px; margin-top: 10px; }
  .check:has(input:checked) { border-color: #2456c9; background: #f1f5ff; }
  .check small { display: block; color: #5b6575; margin-left: 22px; }
  #percent { font-size: 40px; font-weight: 600; margin: 12px 0; }
  #track { height: 10px; border-radius: 5px; background: #e4e9f0; overflow: hidden; }
  #fill { height: 100%; width: 0; background: #2456c9; transition: width .3s; }
  #status { margin-top: 10px; color: #4a5566; }
  #badge { width: 44px; height: 44px; border-radius: 50%; background: #1f9d55; color: #fff; font-size: 24px; text-align: center; line-height: 44px; margin-bottom: 10px; }
  #badge.failed { background: #c0392b; }
  #steps { padding-left: 18px; }
  #steps li { margin-bottom: 10px; white-space: pre-wrap; user-select: text; -webkit-user-select: text; }
  footer { display: flex; gap: 8px; justify-content: flex-end; align-items: center; padding: 14px 32px; border-top: 1px solid #e4e9f0; }
  footer[hidden] { display: none; }
  #openRow { margin-right: auto; }
  button { font: inherit; padding: 6px 16px; border-radius: 4px; border: 1px solid #b9c2d0; background: #fff; }
  button.primary { background: #2456c9; border-color: #2456c9; color: #fff; }
</style>
</head>
<body>
<aside id="band">
  <img id="logo" alt="" src="__LOGO__">
  <div id="product">Quorvel</div>
  <div id="tagline" data-t>An AI crew on your own PC</div>
  <ol id="rail">
    <li data-page="welcome" data-t>Welcome</li>
    <li data-page="options" data-t>Options</li>
    <li data-page="progress" data-t>Install</li>
    <li data-page="done" data-t>Finish</li>
  </ol>
  <div id="foot">
    <label for="language" data-t>Language</label>
    <select id="language"></select>
    <div id="version"></div>
  </div>
</aside>
<main>
  <section id="welcome" hidden>
    <h1 id="welcomeTitle">Install Quorvel</h1>
    <p class="lead" data-t>Set up an AI bot crew on this PC, and the app to work with it.</p>
    <div class="fact"><b data-t>The Quorvel app</b><small data-t>Opens in its own window, not a browser tab.</small></div>
    <div class="fact"><b data-t>Starts by itself</b><small data-t>Bots work in the background from the moment you sign in to Windows, even with the app closed.</small></div>
    <div class="fact"><b data-t>Just for your account</b><small data-t>No administrator needed. Your data is kept in %USERPROFILE%\.qorv.</small></div>
    <div id="update" class="box" hidden></div>
  </section>
  <form id="options" hidden>
    <section>
      <h1 data-t>Options</h1>
      <p class="lead" data-t>The defaults work for most PCs.</p>
      <div id="notice" class="alert" role="alert" hidden></div>
      <label for="dir" data-t>Install location</label>
      <div class="row"><input id="dir" type="text" spellcheck="false" autocomplete="off"><button id="browse" type="button" data-t>Browse</button></div>
      <label class="check"><input id="atBoot" type="checkbox"> <span data-t>Start when the computer starts</span><small data-t>Runs before anyone signs in. Asks for an administrator once.</small></label>
      <label class="check"><input id="shortcut" type="checkbox"> <span data-t>Add Quorvel to the Start menu</span></label>
      <label class="check"><input id="desktop" type="checkbox"> <span data-t>Add a desktop shortcut</span></label>
    </section>
    <footer>
      <button id="back" type="button" data-t>Back</button>
      <button type="button" class="cancel" data-t>Cancel</button>
      <button id="install" type="submit" class="primary" data-t>Install</button>
    </footer>
  </form>
  <section id="progress" hidden>
    <h1 data-t>Installing</h1>
    <p class="lead" data-t>This takes about a minute. Keep this window open.</p>
    <div id="percent">0%</div>
    <div id="track" role="progressbar" aria-valuemin="0" aria-valuemax="100" aria-valuenow="0"><div id="fill"></div></div>
    <div id="status" aria-live="polite"></div>
  </section>
  <section id="done" hidden>
    <div id="badge">✓</div>
    <h1 id="doneTitle"></h1>
    <ul id="steps"></ul>
  </section>
  <footer id="welcomeFoot" hidden>
    <button type="button" class="cancel" data-t>Cancel</button>
    <button id="toOptions" type="button" class="primary" data-t>Next</button>
  </footer>
  <footer id="doneFoot" hidden>
    <label id="openRow"><input id="open" type="checkbox"> <span data-t>Open Quorvel when finished</span></label>
    <button id="retry" type="button" data-t hidden>Back to options</button>
    <button id="finish" type="button" class="primary">Finish</button>
  </footer>
</main>
<script>
const words = __WORDS__;
const $ = (id) => document.getElementById(id);
let shownPage = '', seenPicks = -1, loaded = false, shownLang = '', lastView = null;
const marked = [...document.querySelectorAll('[data-t]')].map((el) => [el, el.textContent]);
function t(english, values) {
  const table = words.messages[shownLang] || {};
  let s = table[english] || english;
  for (const [k, v] of Object.entries(values || {})) s = s.split('{' + k + '}').join(v);
  return s;
}
const picker = $('language');
picker.append(new Option('System language', ''));
for (const l of words.languages) picker.append(new Option(l.name, l.tag));
picker.addEventListener('change', () => window.setupLanguage && setupLanguage(picker.value));
const pages = ['welcome', 'options', 'progress', 'done'];
function draw(v) {
  lastView = v;
  if (!loaded) {
    loaded = true;
    for (const k of ['atBoot', 'shortcut', 'desktop', 'open']) $(k).checked = v[k];
  }
  if (v.dirPicks !== seenPicks) {
    seenPicks = v.dirPicks;
    $('dir').value = v.dir;
  }
  const langChanged = v.lang !== shownLang;
  if (langChanged) {
    shownLang = v.lang;
    document.documentElement.lang = v.lang;
    for (const [el, english] of marked) el.textContent = t(english);
    picker.options[0].textContent = t('System language');
    picker.value = v.langChoice;
    $('version').textContent = t('Version {version}', { version: v.version });
    $('welcomeTitle').textContent = v.installedVersion ? t('Update Quorvel') : t('Install Quorvel');
    $('update').hidden = !v.installedVersion;
    $('update').textContent = t('Replaces version {old} with {new}. Your crew and data stay as they are.', { old: v.installedVersion, new: v.version });
    document.title = t('Quorvel Setup');
  }
  const pageChanged = v.page !== shownPage;
  if (pageChanged || langChanged) {
    for (const p of pages) $(p).hidden = p !== v.page;
    $('welcomeFoot').hidden = v.page !== 'welcome';
    $('doneFoot').hidden = v.page !== 'done';
    const at = pages.indexOf(v.page);
    for (const li of document.querySelectorAll('#rail li')) {
      const i = pages.indexOf(li.dataset.page);
      li.className = i === at ? 'current' : i < at ? 'done' : '';
    }
    if (v.page === 'done') {
      $('doneTitle').textContent = v.doneTitle;
      $('badge').textContent = v.failed ? '!' : '✓';
      $('badge').className = v.failed ? 'failed' : '';
      const list = $('steps');
      list.replaceChildren();
      for (const s of v.doneSteps || []) {
        const li = document.createElement('li');
        const b = document.createElement('b');
        b.textContent = s.title;
        li.append(b, document.createElement('br'), document.createTextNode(s.text));
        list.append(li);
      }
      $('openRow').hidden = v.failed;
      $('retry').hidden = !v.failed;
      $('finish').textContent = v.failed ? t('Close') : t('Finish');
    }
  }
  if (pageChanged) {
    shownPage = v.page;
    const primary = { welcome: 'toOptions', options: 'install', done: 'finish' }[v.page];
    if (primary) $(primary).focus();
  }
  $('notice').textContent = v.notice;
  $('notice').hidden = !v.notice;
  $('percent').textContent = v.percent + '%';
  $('fill').style.width = v.percent + '%';
  $('track').setAttribute('aria-valuenow', String(v.percent));
  $('status').textContent = v.status;
}
function poll() {
  if (window.setupStatus) setupStatus().then(draw, () => {});
}
poll();
setInterval(poll, 250);
$('toOptions').addEventListener('click', () => setupShow('options'));
$('back').addEventListener('click', () => setupShow('welcome'));
$('retry').addEventListener('click', () => setupShow('options'));
$('browse').addEventListener('click', () => setupBrowse());
$('finish').addEventListener('click', () => setupFinish($('open').checked));
for (const b of document.querySelectorAll('.cancel')) b.addEventListener('click', () => setupCancel());
$('options').addEventListener('submit', (e) => {
  e.preventDefault();
  setupInstall({ dir: $('dir').value, atBoot: $('atBoot').checked, shortcut: $('shortcut').checked, desktop: $('desktop').checked });
});
window.addEventListener('dragover', (e) => e.preventDefault());
window.addEventListener('drop', (e) => e.preventDefault());
window.addEventListener('contextmenu', (e) => e.preventDefault());
</script>
</body>
</html>
)page";

}  // namespace qorvwin
