// The whole screen by keyboard: Tab walks every control in the order the
// eye reads them, each stop is on screen with a visible ring, and the
// switches flip with Space.
const test = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser } = require('../support/browser.js');
const { status, channel, answers, PACKS, MIB } = require('../support/fixtures.js');
const { I18N } = require('../../../ui/i18n.js');

const browser = useBrowser();
const TITLEBAR = ['discord', 'site', 'btn-lang', 'btn-settings', 'win-min', 'win-close'];

// Presses Tab until the focus leaves the page; each stop names its control,
// whether it lies inside the window, and whether a ring shows (on the
// switch drawing for a pack's checkbox).
async function tabStops(app, limit = 40) {
  const stops = [];
  for (let i = 0; i < limit; i++) {
    await app.page.keyboard.press('Tab');
    const stop = await app.page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      const drawn = el.matches('input') ? el.nextElementSibling : el;
      const box = drawn.getBoundingClientRect();
      const style = getComputedStyle(drawn);
      return {
        name: el.id || el.dataset.link || el.dataset.pack || 'tab ' + el.dataset.tab,
        onScreen: box.width > 0 && box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight,
        ring: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2,
      };
    });
    if (!stop) break;
    stops.push(stop);
  }
  return stops;
}

const SCREENS = [
  {
    name: 'a first install short of room, packs offered',
    answers: answers({ get_status: { value: status({ free_space: 12 * MIB }) }, fetch_channel: { value: channel({ packs: PACKS }) } }),
    title: 'install',
    stops: [...TITLEBAR, 'tab notes', 'tab packs', 'harbour', 'opera', 'casino', 'banner-action', 'btn-main'],
  },
  {
    name: 'an update, with the notes shown',
    answers: answers({ get_status: { value: status({ installed_version: '1.1.0' }) } }),
    title: 'update',
    stops: [...TITLEBAR, 'tab notes', 'tab packs', 'notes', 'btn-main', 'btn-play-anyway'],
  },
];

test('Tab reaches every control in visual order, each on screen with a visible ring, in English and German', async () => {
  for (const screen of SCREENS) {
    for (const lang of ['en', 'de']) {
      const app = await browser.launch(screen.answers);
      if (lang !== 'en') {
        await app.page.evaluate((l) => localStorage.setItem('tidewell-launcher-lang', l), lang);
        await app.page.reload();
      }
      await app.waitText('#btn-main-title', I18N[lang][screen.title]);
      const stops = await tabStops(app);
      const where = `${screen.name}, ${lang}`;
      assert.deepEqual(stops.map((s) => s.name), screen.stops, where);
      assert.deepEqual(stops.filter((s) => !s.onScreen || !s.ring), [], where + ': hidden or ringless stops');
      await app.close();
    }
  }
});

test('Space flips a pack switch reached by Tab', async () => {
  const app = await browser.launch(answers({
    get_status: { value: status({ packs_chosen: true, wanted_packs: [] }) },
    fetch_channel: { value: channel({ packs: PACKS }) },
  }));
  await app.waitText('#btn-main-title', 'Install');
  await app.page.focus('input[data-pack="opera"]');
  await app.page.keyboard.press('Space');
  await app.waitCalls('set_pack_wanted', 1);
  assert.deepEqual((await app.calls('set_pack_wanted'))[0].args, { id: 'opera', wanted: true });
  await app.close();
});

test('the open drawer holds the focus; Escape closes it and gives the focus back to the gear', async () => {
  const app = await browser.launch(answers({ get_status: { value: status({ installed_version: '1.2.0' }) } }));
  await app.waitText('#btn-main-title', 'Play');
  await app.page.focus('#btn-settings');
  await app.page.keyboard.press('Enter');
  await app.until(() => app.page.evaluate(() => document.activeElement.id), 'drawer-close', 'focus in the drawer');
  const stops = await tabStops(app, 12);
  // Only the drawer's controls, never the page behind it.
  assert.deepEqual(stops.map((s) => s.name), ['set-dir-change', 'set-dir-open', 'set-close', 'set-limit', 'set-check', 'set-repair', 'set-uninstall']);
  assert.deepEqual(stops.filter((s) => !s.onScreen || !s.ring), []);
  await app.page.focus('#set-repair');

  await app.page.keyboard.press('Escape');
  await app.until(() => app.page.evaluate(() => document.activeElement.id), 'btn-settings', 'focus back on the gear');
  await app.close();
});
