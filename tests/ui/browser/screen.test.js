// The screen as players of every language meet it: titles that fit, a card
// that keeps its height, a language change mid-sync, one launch per click run,
// and errors whose button and text agree.
const test = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser } = require('../support/browser.js');
const { status, channel, answers, PACKS, GIB, MIB } = require('../support/fixtures.js');
const { I18N, LANG_NAMES } = require('../../../ui/i18n.js');

const browser = useBrowser();
const LANGS = Object.keys(LANG_NAMES);
const WIDTHS = [980, 1180];
const HEIGHT = { 980: 600, 1180: 700 };
const BLOB_URL = 'https://127.0.0.1:9/blobs/ab/' + 'ab'.repeat(32);

// The page fits its texts to a new size before that size is painted.
async function resize(app, width) {
  await app.page.setViewportSize({ width, height: HEIGHT[width] });
  await app.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

// The main button's title as laid out: its lines, whether its text is cut,
// whether it lies inside the button, the action card's height, and the
// progress statistics beside it.
function titleLayout(app) {
  return app.page.evaluate(() => {
    const button = document.getElementById('btn-main').getBoundingClientRect();
    const el = document.getElementById('btn-main-title');
    const stats = document.getElementById('progress-stats');
    const box = el.getBoundingClientRect();
    const range = document.createRange();
    range.selectNodeContents(el);
    const lines = new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top))).size;
    return {
      text: el.textContent,
      lines,
      cut: el.scrollWidth > el.clientWidth,
      inside: box.left >= button.left && box.right <= button.right && box.top >= button.top && box.bottom <= button.bottom,
      fontSize: parseFloat(getComputedStyle(el).fontSize),
      card: document.querySelector('.action').getBoundingClientRect().height,
      stats: stats.textContent,
      statsCut: stats.scrollWidth > stats.clientWidth,
    };
  });
}

const installed = status({ installed_version: '1.2.0' });
const DOWNLOAD_ERROR = 'download_failed|data/maps/harbour.pak|HTTP status client error (404 Not Found) for url (' + BLOB_URL + ')';

// Each row reaches a screen through the fake native side, then names the
// title keys it shows there and how to step from one to the next.
const PROGRESS = {
  phase_checking: { phase: 'checking', done: 0, total: 0, files_done: 1812, files_total: 22040, rate: 0 },
  phase_downloading: { phase: 'downloading', done: 4.7 * GIB, total: 12.4 * GIB, files_done: 812, files_total: 2204, rate: 38 * MIB },
  phase_finishing: { phase: 'finishing', done: 12.4 * GIB, total: 12.4 * GIB, files_done: 2204, files_total: 2204, rate: 0 },
};
const ROWS = [
  { keys: ['install'], answers: answers({ fetch_channel: { value: channel({ packs: PACKS }) } }) },
  { keys: ['update'], answers: answers({ get_status: { value: status({ installed_version: '1.1.0' }) } }) },
  {
    keys: ['installPacks'],
    answers: answers({
      get_status: { value: status({ installed_version: '1.2.0', packs_chosen: true, wanted_packs: ['harbour', 'opera'] }) },
      fetch_channel: { value: channel({ packs: PACKS }) },
    }),
  },
  { keys: ['retry'], answers: answers({ fetch_channel: { error: 'unreachable|dns error' } }) },
  {
    keys: ['play', 'launching'],
    answers: answers({ get_status: { value: installed }, launch_game: { hold: true } }),
    async step(app) {
      await app.page.click('#btn-main');
      await app.waitHeld('launch_game');
    },
  },
  {
    keys: ['resume'],
    answers: answers({ sync_item: { error: DOWNLOAD_ERROR } }),
    async reach(app) {
      await app.page.click('#btn-main');
      await app.waitText('#btn-main-title', I18N.en.resume);
    },
  },
  {
    keys: ['phase_checking', 'phase_downloading', 'phase_finishing'],
    sync: true,
    answers: answers({ fetch_channel: { value: channel({ packs: PACKS }) }, sync_item: { hold: true } }),
    async reach(app) {
      await app.page.click('#btn-main');
      await app.waitHeld('sync_item');
    },
  },
];

test('every main-button title stays on one line inside its button, in every language at both widths', async () => {
  const problems = [];
  for (const row of ROWS) {
    const app = await browser.launch(row.answers);
    await app.until(async () => (await app.text('#btn-main-title')) !== '…', true, 'first screen');
    if (row.reach) await row.reach(app);
    await app.page.evaluate(() => document.fonts.ready);
    for (const key of row.keys) {
      if (row.step && key !== row.keys[0]) await row.step(app);
      for (const lang of LANGS) {
        await app.switchLang(lang);
        if (row.sync) {
          // One other byte count first: the same record over and over would read as a stalled download.
          await app.emit('sync-progress', Object.assign({}, PROGRESS[key], { done: 0 }));
          await app.progress(PROGRESS[key]);
        }
        for (const width of WIDTHS) {
          await resize(app, width);
          const got = await titleLayout(app);
          const where = `${lang} ${key} at ${width}`;
          if (got.text !== I18N[lang][key]) problems.push(`${where}: shows "${got.text}"`);
          if (got.lines !== 1 || got.cut || !got.inside) problems.push(`${where}: ${JSON.stringify(got)}`);
          if (row.sync) {
            // Every phase of a sync keeps the card at the height of its first phase.
            row.height = row.height || {};
            const first = row.height[lang + width];
            if (first === undefined) row.height[lang + width] = got.card;
            else if (got.card !== first) problems.push(`${where}: card ${got.card} px, was ${first} px`);
            // The progress line keeps one line too, and the sizes and the time left stay in it.
            const left = I18N[lang].remaining.replace('{left}', lang === 'ru' ? '3 мин 27' : '3 min 27');
            const sizes = /^4[.,]70 \S+ \/ 12[.,]40 \S+  ·  /;
            if (got.statsCut || (key === 'phase_downloading' && !(got.stats.endsWith(left) && sizes.test(got.stats)))) {
              problems.push(`${where}: progress "${got.stats}"`);
            }
          }
        }
      }
    }
    await app.close();
  }
  assert.deepEqual(problems, []);
});

test('a language change during a sync redraws every text at once', async () => {
  const app = await browser.launch(answers({
    fetch_channel: { value: channel({ packs: [PACKS[0]] }) },
    sync_item: { hold: true },
  }));
  await app.waitText('#btn-main-title', 'Install');
  await app.page.click('#btn-main');
  await app.waitHeld('sync_item');
  await app.set('get_status', { value: installed });
  await app.release('sync_item', { value: null });
  await app.waitText('#status-value', 'Harbour District (2/2)');
  await app.progress(PROGRESS.phase_downloading);
  await app.page.click('.tab[data-tab="packs"]');

  // No progress event comes after the switch: what shows is redrawn by it.
  const ru = I18N.ru;
  await app.switchLang('ru');
  const view = await app.page.evaluate(() => {
    const text = (sel) => document.querySelector(sel).textContent;
    return {
      label: text('#status-label'),
      value: text('#status-value'),
      title: text('#btn-main-title'),
      buttonSub: text('#btn-main-sub'),
      phase: text('#progress-phase'),
      stats: text('#progress-stats'),
      pause: text('#btn-cancel'),
      pack: text('.pack__name'),
      chip: text('.pack .chip'),
      tab: text('.tab[data-tab="packs"] span'),
      pauseShown: !document.getElementById('btn-cancel').hidden,
      mainEnabled: !document.getElementById('btn-main').disabled,
    };
  });
  assert.deepEqual(view, {
    label: ru.installing,
    value: 'Портовый квартал (2/2)',
    title: ru.phase_downloading,
    buttonSub: '812 / 2\u00a0204',
    phase: ru.phase_downloading + ' · 37,9 %',
    stats: '4,70 ГБ / 12,40 ГБ  ·  38,0 МБ/с  ·  Осталось 3 мин 27',
    pause: ru.pause,
    pack: 'Портовый квартал ' + ru.packWillInstall,
    chip: ru.packWillInstall,
    tab: ru.packs,
    pauseShown: true,
    mainEnabled: false,
  });

  // The sync goes on in the new language and ends on its screen.
  await app.set('get_status', { value: status({ installed_version: '1.2.0', installed_packs: { harbour: '2' } }) });
  await app.release('sync_item', { value: null });
  await app.waitText('#status-label', ru.upToDate);
  assert.equal(await app.text('#btn-main-title'), ru.play);
  assert.equal(await app.text('.pack .chip'), ru.packInstalled);
  await app.close();
});

test('Play clicked three times starts the game once, and says it is starting', async () => {
  const app = await browser.launch(answers({ get_status: { value: installed }, launch_game: { hold: true } }));
  await app.waitText('#btn-main-title', 'Play');
  const box = await app.page.$eval('#btn-main', (el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  for (let i = 0; i < 3; i++) await app.page.mouse.click(box.x, box.y);
  await app.waitHeld('launch_game');
  assert.equal((await app.calls('launch_game')).length, 1);
  assert.deepEqual(await app.card(), {
    label: 'Up to date', value: 'Quillmarsh 1.2.0', sub: '', title: I18N.en.launching, buttonSub: '', enabled: false, icon: 'play',
  });

  await app.release('launch_game', { value: null });
  await app.waitText('#btn-main-title', 'Play');
  assert.equal((await app.card()).enabled, true);

  // A failed launch frees the button too, and says why.
  await app.page.mouse.click(box.x, box.y);
  await app.waitHeld('launch_game');
  await app.release('launch_game', { error: 'launch_failed|no such file' });
  await app.waitText('#btn-main-title', 'Play');
  assert.deepEqual(await app.banner(), { text: 'Something went wrong: The game could not be started (no such file).', error: true });
  assert.equal((await app.calls('launch_game')).length, 2);
  await app.close();
});

test('Play without updating is busy as well while the game starts', async () => {
  const app = await browser.launch(answers({
    get_status: { value: status({ installed_version: '1.1.0' }) },
    launch_game: { hold: true },
  }));
  await app.waitText('#btn-main-title', 'Update');
  await app.page.click('#btn-play-anyway');
  await app.waitHeld('launch_game');
  assert.equal(await app.page.$eval('#btn-play-anyway', (el) => el.disabled), true);
  assert.deepEqual(await app.card().then((c) => [c.title, c.enabled]), [I18N.en.launching, false]);
  await app.release('launch_game', { value: null });
  await app.waitText('#btn-main-title', 'Update');
  assert.equal(await app.page.$eval('#btn-play-anyway', (el) => el.disabled), false);
  assert.equal((await app.calls('launch_game')).length, 1);
  await app.close();
});

test('after a failed download the button offers what the text says, and the reason is short', async () => {
  const app = await browser.launch(answers({
    get_status: { value: status({ install_dir: '/home/player/Games' }) },
    sync_item: { error: DOWNLOAD_ERROR },
  }));
  await app.waitText('#btn-main-title', 'Install');
  await app.page.click('#btn-main');
  await app.waitText('#btn-main-title', 'Resume');
  assert.deepEqual(await app.card(), {
    label: 'Not installed', value: 'Quillmarsh 1.2.0', sub: '50.00 GB free on this drive',
    title: 'Resume', buttonSub: 'The download picks up where it stopped', enabled: true, icon: 'download',
  });
  assert.deepEqual(await app.banner(), {
    text: 'Something went wrong: Download failed for data/maps/harbour.pak (HTTP status client error (404 Not Found)). Click Resume to try again.',
    error: true,
  });
  // The client's whole text, address included, is kept in the tooltip.
  assert.equal(await app.page.$eval('#banner', (el) => el.title),
    'Something went wrong: Download failed for data/maps/harbour.pak (HTTP status client error (404 Not Found) for url (' +
    BLOB_URL + ')). Click Resume to try again.');

  // In every language the text names the button the player sees.
  for (const lang of LANGS) {
    await app.switchLang(lang);
    const [banner, title] = [await app.text('#banner'), await app.text('#btn-main-title')];
    assert.equal(title, I18N[lang].resume, lang);
    assert.ok(banner.includes(title), `${lang}: "${banner}" names "${title}"`);
    assert.ok(!banner.includes('blobs/'), lang);
  }
  await app.switchLang('en');

  await app.set('sync_item', { hold: true });
  await app.page.click('#btn-main');
  await app.waitHeld('sync_item');
  assert.equal((await app.calls('sync_item')).length, 2);
  assert.equal(await app.banner(), null);
  await app.close();
});

test('a long install folder is shortened once, from the middle, on one line, whole in the tooltip', async () => {
  const dir = '/home/player/Games/A Rather Long Folder Name For Games/Quillmarsh Launcher Library/Quillmarsh';
  const app = await browser.launch(answers({ get_status: { value: status({ install_dir: dir }) } }));
  await app.waitText('#btn-main-title', 'Install');
  for (const lang of ['en', 'fr']) {
    await app.switchLang(lang);
    for (const width of WIDTHS) {
      await resize(app, width);
      const sub = await app.page.evaluate(() => {
        const el = document.getElementById('btn-main-sub');
        const range = document.createRange();
        range.selectNodeContents(el);
        return {
          text: el.textContent,
          title: el.title,
          lines: new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top))).size,
          cut: el.scrollWidth > el.clientWidth,
        };
      });
      const where = `${lang} at ${width}`;
      assert.equal(sub.title, dir, where);
      assert.equal(sub.lines, 1, where);
      assert.equal(sub.cut, false, where);
      const m = /^12[.,]00 (?:GB|Go) · ([^…]+)…([^…]+)$/.exec(sub.text);
      assert.ok(m, `${where}: ${sub.text}`);
      assert.ok(dir.startsWith(m[1]) && dir.endsWith(m[2]) && m[2].endsWith('/Quillmarsh'), `${where}: ${sub.text}`);
    }
  }
  await app.close();
});

test('the gear and globe lose their tooltips while their drawer or menu is open, and Escape closes both', async () => {
  const app = await browser.launch(answers({ get_status: { value: installed } }));
  await app.waitText('#btn-main-title', 'Play');
  const tips = () => app.page.evaluate(() => ({
    gear: document.getElementById('btn-settings').title,
    globe: document.getElementById('btn-lang').title,
    drawer: document.getElementById('drawer').classList.contains('open'),
    menu: !document.getElementById('lang-menu').hidden,
  }));
  const closed = { gear: 'Settings', globe: 'Language', drawer: false, menu: false };
  assert.deepEqual(await tips(), closed);

  await app.page.click('#btn-settings');
  assert.deepEqual(await tips(), { gear: '', globe: 'Language', drawer: true, menu: false });
  await app.page.keyboard.press('Escape');
  assert.deepEqual(await tips(), closed);

  await app.page.click('#btn-lang');
  assert.deepEqual(await tips(), { gear: 'Settings', globe: '', drawer: false, menu: true });
  await app.page.keyboard.press('Escape');
  assert.deepEqual(await tips(), closed);

  // A language change while the menu is open keeps the rule.
  await app.switchLang('de');
  assert.deepEqual(await tips(), { gear: I18N.de.settings, globe: I18N.de.language, drawer: false, menu: false });
  await app.close();
});

test('question boxes name their action in the screen\'s language', async () => {
  const app = await browser.launch(answers({ get_status: { value: installed } }));
  await app.waitText('#btn-main-title', 'Play');
  await app.switchLang('fr');
  await app.page.click('#btn-settings');
  await app.page.click('#set-uninstall');
  await app.waitCalls('ask', 1);
  assert.deepEqual((await app.calls('ask'))[0].args, {
    message: I18N.fr.confirmUninstall, title: 'Quillmarsh', yes: 'Désinstaller', no: 'Annuler',
  });
  assert.deepEqual(await app.calls('uninstall_game'), []);
  await app.close();
});
