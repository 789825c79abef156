const test = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser } = require('../support/browser.js');
const { status, channel, answers, PACKS } = require('../support/fixtures.js');

const browser = useBrowser();

function rows(app) {
  return app.page.$$eval('#packs-list .pack', (els) => els.map((row) => ({
    id: row.querySelector('input').dataset.pack,
    checked: row.querySelector('input').checked,
    name: row.querySelector('.pack__name').firstChild.textContent.trim(),
    chip: row.querySelector('.chip') ? row.querySelector('.chip').className + ': ' + row.querySelector('.chip').textContent : '',
    desc: row.querySelector('.pack__desc').textContent,
    size: row.querySelector('.pack__size').textContent,
  })));
}

const row = (id) => `label.pack:has(input[data-pack="${id}"])`;

test('defaults are pre-ticked, and the first touch makes them a real choice', async () => {
  const app = await browser.launch(answers({ fetch_channel: { value: channel({ packs: PACKS }) } }));
  await app.waitText('#btn-main-title', 'Install');
  assert.deepEqual(await rows(app), [
    { id: 'harbour', checked: true, name: 'Harbour District', chip: 'chip chip--pending: Will be installed', desc: 'The docks and the fish market.', size: '300.0 MB' },
    { id: 'opera', checked: true, name: 'Opera House', chip: 'chip chip--pending: Will be installed', desc: 'Three stages and a bar.', size: '120.0 MB' },
    { id: 'casino', checked: false, name: 'Casino', chip: '', desc: '', size: '80.0 MB' },
  ]);
  assert.equal(await app.text('#packs-count'), '0/3');
  assert.equal(await app.visible('#packs-count'), true);
  const card = await app.card();
  assert.equal(card.sub, '+ 2 packs · 50.00 GB free on this drive');
  assert.equal(card.buttonSub, '12.41 GB · C:\\Games\\Quillmarsh');

  await app.set('get_status', { value: status({ packs_chosen: true, wanted_packs: ['opera'] }) });
  await app.page.click(row('harbour'));
  await app.waitCalls('get_status', 2);
  assert.deepEqual((await app.calls('set_pack_wanted')).map((c) => c.args), [
    { id: 'opera', wanted: true },
    { id: 'harbour', wanted: false },
  ]);
  await app.until(async () => (await rows(app)).map((r) => r.checked), [false, true, false], 'ticks after the choice');
  assert.equal((await app.card()).sub, '+ 1 pack · 50.00 GB free on this drive');
  await app.close();
});

test('after a choice, ticking a pack sends only that pack', async () => {
  const app = await browser.launch(answers({
    get_status: { value: status({ packs_chosen: true, wanted_packs: [] }) },
    fetch_channel: { value: channel({ packs: PACKS }) },
  }));
  await app.waitText('#btn-main-title', 'Install');
  assert.deepEqual((await rows(app)).map((r) => r.checked), [false, false, false]);
  await app.page.click(row('casino'));
  await app.waitCalls('get_status', 2);
  assert.deepEqual((await app.calls('set_pack_wanted')).map((c) => c.args), [{ id: 'casino', wanted: true }]);
  await app.close();
});

test('installed packs: chips, counter, pending packs only, and the removal question', async () => {
  const installed = status({
    installed_version: '1.2.0', packs_chosen: true,
    wanted_packs: ['casino'], installed_packs: { harbour: '2', opera: '0', retired: '1' },
  });
  const app = await browser.launch(answers({
    get_status: { value: installed },
    fetch_channel: { value: channel({ packs: PACKS }) },
  }));
  await app.waitText('#btn-main-title', 'Install packs');
  assert.deepEqual((await rows(app)).map((r) => [r.id, r.checked, r.chip]), [
    ['harbour', true, 'chip chip--ok: Installed'],
    ['opera', true, 'chip chip--update: Update'],
    ['casino', true, 'chip chip--pending: Will be installed'],
  ]);
  // Every installed pack counts, published or not.
  assert.equal(await app.text('#packs-count'), '3/3');
  assert.deepEqual(await app.card(), {
    label: 'Packs', value: 'Opera House, Casino', sub: '', title: 'Install packs',
    buttonSub: '2 to install · 200.0 MB', enabled: true, icon: 'download',
  });
  assert.equal(await app.visible('#btn-play-anyway'), true);
  // Installed game: the notes tab stays first.
  assert.equal(await app.visible('#notes'), true);
  await app.page.click('.tab[data-tab="packs"]');

  // No: the box is ticked again and nothing is sent.
  await app.page.click(row('harbour'));
  await app.waitCalls('ask', 1);
  assert.deepEqual((await app.calls('ask'))[0].args, {
    message: 'Remove the "Harbour District" pack? Its venues will be closed in game until you install it again.',
    title: 'Quillmarsh',
    yes: 'Remove',
    no: 'Cancel',
  });
  await app.until(async () => (await rows(app))[0].checked, true, 'harbour ticked again');
  assert.deepEqual(await app.calls('remove_pack'), []);
  assert.equal((await app.calls('get_status')).length, 1);

  // Yes: the pack is removed and the screen refreshed.
  await app.queueAsk(true);
  await app.set('get_status', { value: Object.assign({}, installed, { installed_packs: { opera: '0', retired: '1' } }) });
  await app.page.click(row('harbour'));
  await app.waitCalls('remove_pack', 1);
  assert.deepEqual((await app.calls('remove_pack'))[0].args, { id: 'harbour' });
  await app.until(async () => (await rows(app))[0].checked, false, 'harbour unticked');
  assert.equal(await app.text('#packs-count'), '2/3');
  assert.deepEqual(await app.calls('set_pack_wanted'), []);

  // A refused removal shows its error.
  await app.queueAsk(true);
  await app.set('remove_pack', { error: 'busy' });
  await app.page.click(row('opera'));
  await app.until(() => app.banner(), { text: 'Something went wrong: An installation is already running.', error: true });
  await app.close();
});
