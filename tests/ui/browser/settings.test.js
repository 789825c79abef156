const test = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser } = require('../support/browser.js');
const { status, channel, answers, PACKS } = require('../support/fixtures.js');

const browser = useBrowser();

function drawer(app) {
  return app.page.evaluate(() => ({
    open: document.getElementById('drawer').classList.contains('open'),
    scrim: !document.getElementById('drawer-scrim').hidden,
    dir: document.getElementById('set-dir').textContent,
    free: document.getElementById('set-free').textContent,
    close: document.getElementById('set-close').checked,
    repair: !document.getElementById('set-repair').disabled,
    uninstall: !document.getElementById('set-uninstall').disabled,
    change: !document.getElementById('set-dir-change').disabled,
    openDir: !document.getElementById('set-dir-open').disabled,
  }));
}

const INSTALLED = status({ installed_version: '1.2.0', installed_packs: { harbour: '2' }, close_on_launch: true, packs_chosen: true });

test('the drawer shows the settings and changes them', async () => {
  const app = await browser.launch(answers({
    get_status: { value: INSTALLED },
    fetch_channel: { value: channel({ packs: PACKS }) },
  }));
  await app.waitText('#btn-main-title', 'Play');
  await app.page.click('#btn-settings');
  assert.deepEqual(await drawer(app), {
    open: true, scrim: true, dir: 'C:\\Games\\Quillmarsh', free: '50.00 GB free on this drive',
    close: true, repair: true, uninstall: true, change: true, openDir: true,
  });

  await app.page.click('label.toggle');
  await app.waitCalls('get_status', 2);
  assert.deepEqual((await app.calls('set_close_on_launch')).map((c) => c.args), [{ value: false }]);

  await app.page.click('#set-dir-open');
  await app.waitCalls('open_install_dir', 1);

  // A cancelled picker changes nothing.
  await app.page.click('#set-dir-change');
  await app.waitCalls('pickFolder', 1);
  assert.deepEqual((await app.calls('pickFolder'))[0].args, 'C:\\Games\\Quillmarsh');

  await app.page.evaluate(() => { window.__fake.cfg.pick = 'D:\\Spiele'; });
  await app.set('get_status', { value: Object.assign({}, INSTALLED, { install_dir: 'D:\\Spiele\\Quillmarsh', installed_version: null, installed_packs: {} }) });
  await app.page.click('#set-dir-change');
  await app.waitText('#set-dir', 'D:\\Spiele\\Quillmarsh');
  assert.deepEqual((await app.calls('set_install_dir')).map((c) => c.args), [{ path: 'D:\\Spiele' }]);
  const d = await drawer(app);
  assert.equal(d.open, true);
  assert.equal(d.repair, false);
  assert.equal(d.uninstall, false);
  assert.equal((await app.card()).title, 'Install');

  // The scrim lies over the title bar: a click there only closes the drawer.
  await app.page.mouse.click(120, 22);
  assert.equal((await drawer(app)).open, false);
  assert.equal((await drawer(app)).scrim, false);
  await app.close();
});

test('the download cap is chosen in the drawer, in the screen\'s units', async () => {
  const app = await browser.launch(answers({
    get_status: { value: Object.assign({}, INSTALLED, { download_limit: 300 }) },
    fetch_channel: { value: channel({ packs: PACKS }) },
  }));
  await app.waitText('#btn-main-title', 'Play');
  await app.page.click('#btn-settings');
  const choices = () => app.page.evaluate(() => {
    const select = document.getElementById('set-limit');
    return { value: select.value, labels: [...select.options].map((o) => o.textContent) };
  });
  // A cap set elsewhere is kept among the choices.
  assert.deepEqual(await choices(), {
    value: '300',
    labels: ['No limit', '300 KB/s', '512 KB/s', '1.0 MB/s', '2.0 MB/s', '5.0 MB/s', '10.0 MB/s', '25.0 MB/s', '50.0 MB/s'],
  });
  await app.set('get_status', { value: Object.assign({}, INSTALLED, { download_limit: 2048 }) });
  await app.page.focus('#set-limit');
  await app.page.selectOption('#set-limit', '2048');
  await app.waitCalls('set_download_limit', 1);
  assert.deepEqual((await app.calls('set_download_limit')).map((c) => c.args), [{ kib: 2048 }]);
  await app.waitCalls('get_status', 2);
  await app.page.waitForFunction(() => document.getElementById('set-limit').options.length === 8);
  assert.equal((await choices()).value, '2048');
});

test('a failed folder change shows its error', async () => {
  const app = await browser.launch(answers({ set_install_dir: { error: 'busy' } }), { pick: 'E:\\' });
  await app.waitText('#btn-main-title', 'Install');
  await app.page.click('#btn-settings');
  await app.page.click('#set-dir-change');
  await app.until(() => app.banner(), { text: 'Something went wrong: An installation is already running.', error: true });
  await app.close();
});

test('repair checks the game and every installed pack; the drawer is locked during a sync', async () => {
  const app = await browser.launch(answers({
    get_status: { value: status({ installed_version: '1.2.0', installed_packs: { opera: '0', harbour: '2', gone: '1' } }) },
    fetch_channel: { value: channel({ packs: PACKS }) },
    sync_item: { hold: true },
  }));
  await app.waitText('#btn-main-title', 'Install packs');
  await app.page.click('#btn-settings');
  await app.page.click('#set-repair');
  await app.waitHeld('sync_item');
  assert.equal((await drawer(app)).open, false);
  assert.equal(await app.text('#status-label'), 'Repairing');
  assert.equal(await app.text('#status-value'), 'Quillmarsh (1/3)');

  await app.page.click('#btn-settings');
  const d = await drawer(app);
  assert.deepEqual([d.repair, d.uninstall, d.change, d.openDir], [false, false, false, true]);
  await app.page.click('#drawer-close');

  for (let i = 0; i < 3; i++) {
    await app.waitHeld('sync_item');
    await app.release('sync_item', { value: null });
  }
  await app.waitText('#btn-main-title', 'Install packs');
  assert.deepEqual((await app.calls('sync_item')).map((c) => c.args), [
    { item: '', manifest: 'manifests/game-1.2.0.json', repair: true },
    { item: 'harbour', manifest: 'manifests/harbour-2.json', repair: true },
    { item: 'opera', manifest: 'manifests/opera-1.json', repair: true },
  ]);
  await app.close();
});

test('uninstall asks first and does nothing on No', async () => {
  const app = await browser.launch(answers({ get_status: { value: INSTALLED } }));
  await app.waitText('#btn-main-title', 'Play');
  await app.page.click('#btn-settings');
  await app.page.click('#set-uninstall');
  await app.waitCalls('ask', 1);
  assert.deepEqual((await app.calls('ask'))[0].args, {
    message: 'Remove the game files from this computer? Saves are kept.', title: 'Quillmarsh', yes: 'Uninstall', no: 'Cancel',
  });
  assert.deepEqual(await app.calls('uninstall_game'), []);
  assert.equal((await drawer(app)).open, true);

  await app.queueAsk(true);
  await app.set('get_status', { value: status() });
  await app.page.click('#set-uninstall');
  await app.waitCalls('uninstall_game', 1);
  await app.waitText('#status-label', 'Not installed');
  assert.equal((await drawer(app)).open, false);
  assert.equal((await app.card()).title, 'Install');
  await app.close();
});

test('a refused uninstall shows its error', async () => {
  const app = await browser.launch(answers({
    get_status: { value: INSTALLED },
    uninstall_game: { error: 'The process cannot access the file because it is being used by another process. (os error 32)' },
  }), { ask: [true] });
  await app.waitText('#btn-main-title', 'Play');
  await app.page.click('#btn-settings');
  await app.page.click('#set-uninstall');
  await app.until(() => app.banner(), {
    text: 'Something went wrong: The process cannot access the file because it is being used by another process. (os error 32)', error: true,
  });
  assert.equal((await app.card()).title, 'Play');
  await app.close();
});
