// Progress figures a player can trust: no speed before there is one to
// show, never 100 % before the end, and a pause that says what it kept.
const test = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser } = require('../support/browser.js');
const { status, channel, answers, MIB } = require('../support/fixtures.js');

const browser = useBrowser();

function line(app) {
  return app.page.evaluate(() => ({
    phase: document.getElementById('progress-phase').textContent,
    stats: document.getElementById('progress-stats').textContent,
  }));
}

async function startInstall(app) {
  await app.waitText('#btn-main-title', 'Install');
  await app.page.click('#btn-main');
  await app.waitHeld('sync_item');
}

const dl = (over) => Object.assign({ phase: 'downloading', done: 14.4 * MIB, total: 24.4 * MIB, files_done: 3, files_total: 9, rate: 400 * 1024 }, over);

test('the speed waits for a few samples, and the percent reaches 100 only at the end', async () => {
  const app = await browser.launch(answers({ sync_item: { hold: true } }));
  await startInstall(app);
  // Each row is one event after the ones above it.
  const cases = [
    [dl(), { phase: 'Downloading · 59.0 %', stats: '14.4 MB / 24.4 MB  ·  estimating…' }],
    [dl(), { phase: 'Downloading · 59.0 %', stats: '14.4 MB / 24.4 MB  ·  estimating…' }],
    [dl(), { phase: 'Downloading · 59.0 %', stats: '14.4 MB / 24.4 MB  ·  400 KB/s  ·  26 s left' }],
    // A resumed download that has fetched nothing yet has no speed of its own.
    [dl({ fetched: 0 }), { phase: 'Downloading · 59.0 %', stats: '14.4 MB / 24.4 MB  ·  estimating…' }],
    [dl({ done: 24.39 * MIB, fetched: 10 * MIB }), { phase: 'Downloading · 99.9 %', stats: '24.4 MB / 24.4 MB  ·  400 KB/s  ·  1 s left' }],
    // Two seconds without a new byte: no stale speed, a word on what it waits for.
    ...Array.from({ length: 9 }, () => [dl({ done: 24.39 * MIB, rate: 40 * 1024 }), { phase: 'Downloading · 99.9 %', stats: '24.4 MB / 24.4 MB  ·  40 KB/s  ·  1 s left' }]),
    [dl({ done: 24.39 * MIB, rate: 30 * 1024 }), { phase: 'Downloading · 99.9 %', stats: '24.4 MB / 24.4 MB  ·  waiting for the server…' }],
    [{ phase: 'finishing', done: 0, total: 0, files_done: 0, files_total: 0, rate: 0 }, { phase: 'Finishing · 100.0 %', stats: '' }],
  ];
  for (const [payload, want] of cases) {
    await app.progress(payload, 1);
    assert.deepEqual(await line(app), want, JSON.stringify(payload));
  }
  await app.close();
});

test('the serving host is named by its name alone and follows the engine', async () => {
  const app = await browser.launch(answers({ sync_item: { hold: true } }));
  await startInstall(app);
  const host = () => app.page.$eval('#progress-host', (el) => ({
    text: el.checkVisibility() ? el.textContent : null, tip: el.getAttribute('title'),
  }));
  const aside = '127.0.0.1:4001 did not serve and was set aside; the download goes on from 127.0.0.1:4002.';
  // Each row is one event after the ones above it.
  const cases = [
    [{ phase: 'checking', done: 1, total: 9, files_done: 1, files_total: 9, rate: 0 }, { text: null, tip: null }],
    [dl({ server: 'https://cdn-a.example' }), { text: 'Server: cdn-a.example', tip: null }],
    [dl({ server: 'https://player:secret@cdn-b.example:8443/game/blobs?token=abc#x' }),
      { text: 'Server: cdn-b.example:8443', tip: null }],
    [dl({ server: 'https://u:p/w@cdn-c.example/p?mail=a@evil.example' }), { text: 'Server: cdn-c.example', tip: null }],
    [dl({ server: 'http://127.0.0.1:4002', aside: ['http://127.0.0.1:4000', 'http://127.0.0.1:4001'] }),
      { text: 'Server: 127.0.0.1:4002', tip: aside }],
    [dl({ server: 'x'.repeat(5000) }), { text: 'Server: ' + 'x'.repeat(99) + '…', tip: null }],
    [dl({ server: 42, aside: 'http://a' }), { text: null, tip: null }],
    [dl(), { text: null, tip: null }],
    [{ phase: 'finishing', done: 0, total: 0, files_done: 0, files_total: 0, rate: 0, server: 'http://late' },
      { text: null, tip: null }],
  ];
  for (const [payload, want] of cases) {
    await app.progress(payload, 1);
    assert.deepEqual(await host(), want, JSON.stringify(payload).slice(0, 200));
  }

  await app.progress(dl({ server: 'http://127.0.0.1:4002', aside: ['http://127.0.0.1:4001'] }), 1);
  await app.switchLang('fr');
  assert.deepEqual(await host(), {
    text: 'Serveur\u202F: 127.0.0.1:4002',
    tip: '127.0.0.1:4001 n’a pas servi et a été mis de côté\u202F; le téléchargement continue depuis 127.0.0.1:4002.',
  });
  await app.switchLang('en');
  // A pause shows what is kept, from no host.
  await app.page.click('#btn-cancel');
  await app.release('sync_item', { error: 'cancelled' });
  await app.waitText('#btn-main-title', 'Resume');
  assert.deepEqual(await host(), { text: null, tip: null });
  await app.close();
});

test('Pause says Pausing until the engine stops, then shows what is kept and what is left', async () => {
  const app = await browser.launch(answers({ sync_item: { hold: true } }));
  await startInstall(app);
  await app.progress(dl());
  await app.page.click('#btn-cancel');
  await app.waitCalls('cancel_sync', 1);
  const pause = () => app.page.$eval('#btn-cancel', (el) => ({ text: el.textContent, disabled: el.disabled }));
  assert.deepEqual(await pause(), { text: 'Pausing…', disabled: true });
  await app.progress(dl(), 1);
  assert.equal((await line(app)).phase, 'Pausing… · 59.0 %');
  assert.equal(await app.text('#btn-main-title'), 'Pausing…');
  // A second click sends nothing more.
  await app.page.click('#btn-cancel', { force: true });
  assert.equal((await app.calls('cancel_sync')).length, 1);

  await app.release('sync_item', { error: 'cancelled' });
  await app.waitText('#btn-main-title', 'Resume');
  const paused = { phase: 'Paused · 59 %', stats: '14.4 of 24.4 MB' };
  assert.deepEqual(await line(app), paused);
  assert.equal(await app.visible('#progress'), true);
  assert.equal(await app.text('#status-label'), 'Paused');
  assert.equal(await app.page.$eval('#progress-fill', (el) => Math.round(parseFloat(el.style.width))), 59);

  await app.switchLang('de');
  assert.deepEqual(await line(app), { phase: 'Pausiert · 59 %', stats: '14,4 von 24,4 MB' });
  assert.equal(await app.text('#btn-main-title'), 'Fortsetzen');
  await app.switchLang('en');

  // Resuming starts a fresh run; the pause's figures go.
  await app.set('sync_item', { hold: true });
  await app.page.click('#btn-main');
  await app.waitHeld('sync_item');
  assert.deepEqual(await pause(), { text: 'Pause', disabled: false });
  assert.equal((await line(app)).phase, 'Checking files · 0.0 %');
  await app.close();
});

test('the update card tells the measured download size once the engine has it', async () => {
  const app = await browser.launch(answers({
    get_status: { value: status({ installed_version: '1.1.0' }) },
    fetch_channel: { value: channel({ size: 1.5 * 1024 ** 3 }) },
    update_size: { hold: true },
  }));
  await app.waitText('#btn-main-sub', 'Version 1.1.0 → 1.2.0 · up to 1.50 GB');
  await app.release('update_size', { value: { download: 4.9 * MIB, write: 1.5 * 1024 ** 3 } });
  await app.waitText('#btn-main-sub', 'Version 1.1.0 → 1.2.0 · 4.9 MB');
  const asked = (await app.calls()).filter((c) => c.cmd === 'update_size');
  assert.deepEqual(asked.map((c) => c.args), [{ item: '', manifest: channel().manifest }]);
  await app.close();
});

test('a first install stopped by a restart is offered as a resume, not a new install', async () => {
  const app = await browser.launch(answers({ get_status: { value: status({ installed_version: '' }) } }));
  await app.waitText('#btn-main-title', 'Resume');
  assert.deepEqual(await app.card(), {
    label: 'Paused', value: 'Quillmarsh 1.2.0', sub: '50.00 GB free on this drive',
    title: 'Resume', buttonSub: 'The download picks up where it stopped', enabled: true, icon: 'download',
  });
  await app.close();
});

test('the update card names the game and the download size', async () => {
  const app = await browser.launch(answers({
    get_status: { value: status({ installed_version: '1.1.0' }) },
    fetch_channel: { value: channel({ size: 1.5 * 1024 ** 3 }) },
  }));
  await app.waitText('#btn-main-title', 'Update');
  assert.equal(await app.text('#status-value'), 'Quillmarsh 1.2.0');
  assert.equal(await app.text('#btn-main-sub'), 'Version 1.1.0 → 1.2.0 · up to 1.50 GB');
  await app.switchLang('de');
  assert.equal(await app.text('#btn-main-sub'), 'Version 1.1.0 → 1.2.0 · bis zu 1,50 GB');
  await app.close();
});
