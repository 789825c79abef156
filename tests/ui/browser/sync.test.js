const test = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser } = require('../support/browser.js');
const { status, channel, answers, PACKS, GIB, MIB } = require('../support/fixtures.js');

const browser = useBrowser();
const HARBOUR = PACKS[0];

async function progressView(app) {
  return app.page.evaluate(() => ({
    phase: document.getElementById('progress-phase').textContent,
    stats: document.getElementById('progress-stats').textContent,
    fill: document.getElementById('progress-fill').style.width,
    title: document.getElementById('btn-main-title').textContent,
    sub: document.getElementById('btn-main-sub').textContent,
  }));
}

test('install runs the game and then the wanted pack, showing progress', async () => {
  const app = await browser.launch(answers({
    fetch_channel: { value: channel({ packs: [HARBOUR] }) },
    sync_item: { hold: true },
  }));
  await app.waitText('#btn-main-title', 'Install');
  await app.page.click('#btn-main');
  await app.waitHeld('sync_item');

  assert.equal(await app.visible('#btn-cancel'), true);
  assert.equal(await app.visible('#progress'), true);
  assert.equal(await app.visible('#btn-play-anyway'), false);
  assert.deepEqual(await app.card(), {
    label: 'Installing', value: 'Quillmarsh (1/2)', sub: '', title: 'Checking files', buttonSub: '', enabled: false, icon: 'download',
  });
  assert.deepEqual((await app.calls('sync_item'))[0].args, { item: '', manifest: 'manifests/game-1.2.0.json', repair: false });
  assert.equal(await app.page.$eval('.pack', (el) => el.classList.contains('pack--disabled')), true);
  assert.equal(await app.page.$eval('.pack input', (el) => el.disabled), true);

  const cases = [
    [{ phase: 'checking', done: 0, total: 0, files_done: 3, files_total: 10, rate: 0 },
      { phase: 'Checking files · 0.0 %', stats: '3 / 10', fill: '0%', title: 'Checking files', sub: '' }],
    [{ phase: 'downloading', done: 256 * MIB, total: GIB, files_done: 4, files_total: 10, rate: 2 * MIB },
      { phase: 'Downloading · 25.0 %', stats: '0.25 GB / 1.00 GB  ·  2.0 MB/s  ·  6 min 24 left', fill: '25%', title: 'Downloading', sub: '4 / 10' }],
    [{ phase: 'downloading', done: 375, total: 1000, files_done: 0, files_total: 0, rate: 1 },
      { phase: 'Downloading · 37.5 %', stats: '375 B / 1000 B', fill: '37.5%', title: 'Downloading', sub: '' }],
    [{ phase: 'downloading', done: 2 * GIB, total: GIB, files_done: 10, files_total: 10, rate: 5000 },
      { phase: 'Downloading · 100.0 %', stats: '2.00 GB / 1.00 GB  ·  5 KB/s', fill: '100%', title: 'Downloading', sub: '10 / 10' }],
    [{ phase: 'finishing', done: GIB, total: GIB, files_done: 10, files_total: 10, rate: 0 },
      { phase: 'Finishing · 100.0 %', stats: '', fill: '100%', title: 'Finishing', sub: '' }],
  ];
  for (const [payload, want] of cases) {
    await app.progress(payload);
    assert.deepEqual(await progressView(app), want, JSON.stringify(payload));
  }

  await app.set('get_status', { value: status({ installed_version: '1.2.0' }) });
  await app.release('sync_item', { value: null });
  await app.waitCalls('sync_item', 2);
  await app.waitText('#status-value', 'Harbour District (2/2)');
  assert.deepEqual((await app.calls('sync_item'))[1].args, { item: 'harbour', manifest: 'manifests/harbour-2.json', repair: false });
  // Each new step starts from an empty bar.
  assert.deepEqual(await progressView(app), { phase: 'Checking files · 0.0 %', stats: '', fill: '0%', title: 'Checking files', sub: '' });

  await app.set('get_status', { value: status({ installed_version: '1.2.0', installed_packs: { harbour: '2' } }) });
  await app.release('sync_item', { value: null });
  await app.waitText('#status-label', 'Up to date');
  assert.deepEqual(await app.card(), {
    label: 'Up to date', value: 'Quillmarsh 1.2.0', sub: '', title: 'Play', buttonSub: 'Enter the world', enabled: true, icon: 'play',
  });
  assert.equal(await app.visible('#btn-cancel'), false);
  assert.equal(await app.visible('#progress'), false);
  assert.equal(await app.text('.pack .chip'), 'Installed');

  // Progress outside a sync is dropped.
  await app.emit('sync-progress', { phase: 'downloading', done: 1, total: 2, files_done: 1, files_total: 2, rate: 0 });
  assert.equal(await app.text('#btn-main-title'), 'Play');
  assert.equal(await app.text('#progress-phase'), 'Checking files · 0.0 %');
  await app.close();
});

test('Pause cancels the sync without an error, and Resume starts it again', async () => {
  const app = await browser.launch(answers({
    fetch_channel: { value: channel({ message: 'Welcome back.', packs: [HARBOUR] }) },
    sync_item: { hold: true },
  }));
  await app.waitText('#btn-main-title', 'Install');
  await app.page.click('#btn-main');
  await app.waitHeld('sync_item');
  // The channel's message stays: the card below it does not move.
  assert.deepEqual(await app.banner(), { text: 'Welcome back.', error: false });
  await app.page.click('#btn-cancel');
  await app.waitCalls('cancel_sync', 1);
  await app.release('sync_item', { error: 'cancelled' });

  await app.waitText('#btn-main-title', 'Resume');
  assert.deepEqual(await app.card(), {
    label: 'Paused', value: 'Quillmarsh 1.2.0', sub: '+ 1 pack · 50.00 GB free on this drive',
    title: 'Resume', buttonSub: 'The download picks up where it stopped', enabled: true, icon: 'download',
  });
  assert.deepEqual(await app.banner(), { text: 'Welcome back.', error: false });
  assert.equal((await app.calls('sync_item')).length, 1);

  await app.page.click('#btn-main');
  await app.waitCalls('sync_item', 2);
  assert.deepEqual((await app.calls('sync_item'))[1].args, { item: '', manifest: 'manifests/game-1.2.0.json', repair: false });
  assert.deepEqual(await app.banner(), { text: 'Welcome back.', error: false });
  await app.close();
});

test('a failed step stops the loop and shows its error until the next sync', async () => {
  const app = await browser.launch(answers({
    fetch_channel: { value: channel({ packs: [HARBOUR] }) },
    sync_item: { error: 'file_locked|bin/game.exe|in use' },
  }));
  await app.waitText('#btn-main-title', 'Install');
  await app.page.click('#btn-main');
  await app.until(() => app.banner(), { text: 'Something went wrong: Cannot replace bin/game.exe. Is the game still running?', error: true });
  assert.equal((await app.calls('sync_item')).length, 1);
  assert.equal((await app.card()).title, 'Install');
  assert.equal(await app.visible('#progress'), false);

  await app.set('sync_item', { hold: true });
  await app.page.click('#btn-main');
  await app.waitHeld('sync_item');
  assert.equal(await app.banner(), null);
  await app.close();
});

test('an outdated game offers Update and Play without updating', async () => {
  const app = await browser.launch(answers({
    get_status: { value: status({ installed_version: '1.1.0' }) },
    sync_item: { hold: true },
  }));
  await app.waitText('#btn-main-title', 'Update');
  assert.deepEqual(await app.card(), {
    label: 'Update available', value: 'Quillmarsh 1.2.0', sub: 'Installed version: 1.1.0',
    title: 'Update', buttonSub: 'Version 1.1.0 → 1.2.0 · up to 12.00 GB', enabled: true, icon: 'download',
  });
  assert.equal(await app.visible('#btn-play-anyway'), true);
  assert.equal(await app.text('#btn-play-anyway'), 'Play without updating');
  await app.page.click('#btn-play-anyway');
  await app.waitCalls('launch_game', 1);

  await app.page.click('#btn-main');
  await app.waitHeld('sync_item');
  assert.equal(await app.text('#status-label'), 'Updating');
  assert.equal(await app.text('#status-value'), 'Quillmarsh');
  assert.equal(await app.visible('#btn-play-anyway'), false);
  await app.close();
});

test('closing the window during a sync asks; Yes cancels it first, then closes', async () => {
  const app = await browser.launch(answers({ sync_item: { hold: true }, cancel_sync: { hold: true } }));
  await app.waitText('#btn-main-title', 'Install');
  await app.page.click('#btn-main');
  await app.waitHeld('sync_item');

  // No: the download goes on and nothing is sent.
  await app.page.click('#win-close');
  await app.waitCalls('ask', 1);
  assert.deepEqual((await app.calls('ask'))[0].args, {
    message: 'A download is running. Close the launcher anyway? It picks up where it stopped at the next start.',
    title: 'Quillmarsh', yes: 'Close', no: 'Keep downloading',
  });
  assert.deepEqual((await app.commands()).filter((c) => c === 'cancel_sync' || c === 'close'), []);

  await app.queueAsk(true);
  await app.page.click('#win-close');
  await app.waitHeld('cancel_sync');
  assert.deepEqual(await app.calls('close'), []);
  await app.release('cancel_sync', { value: null });
  await app.waitCalls('close', 1);
  const order = (await app.commands()).filter((c) => c === 'cancel_sync' || c === 'close');
  assert.deepEqual(order, ['cancel_sync', 'close']);
  await app.close();
});
