// Pictures of the main screens at the window's start size, and of a download
// in every language at the window's smallest size.
//   node tests/ui/screenshots.js         the kept ones, into docs/
//   node tests/ui/screenshots.js DIR     every screen in every language, into DIR
// The kept ones are reduced to 256 colours before they are committed:
//   for f in docs/screen-*.png; do convert-im6.q16 "$f" +dither -colors 256 "PNG8:$f"; done
const path = require('node:path');
const { serveUi } = require('./support/server.js');
const { launchChromium, Launcher } = require('./support/browser.js');
const { status, channel, answers, PACKS, GIB, MIB } = require('./support/fixtures.js');
const { LANG_NAMES } = require('../../ui/i18n.js');

const DOCS = path.resolve(__dirname, '..', '..', 'docs');
const LANGS = Object.keys(LANG_NAMES);
const KEEP = ['install-en', 'progress-en', 'update-en', 'settings-en', 'play-ru', 'error-ru',
  'paused-en', 'paused-fr', 'space-en', 'diskfull-de', 'lost-en', 'stopped-fr']
  .concat(LANGS.map((lang) => 'download-' + lang));
const SMALLEST = { width: 980, height: 600 };
// The host a download comes from, as the engine names it.
const HOST = 'https://updates.quillmarsh.example';

const installed = status({ installed_version: '1.2.0', installed_packs: { harbour: '2' }, packs_chosen: true, wanted_packs: ['harbour'] });
const published = channel({ packs: PACKS, message: null });

const SHOTS = {
  install: { answers: answers({ fetch_channel: { value: published } }) },
  play: { answers: answers({ get_status: { value: installed }, fetch_channel: { value: published } }) },
  update: {
    answers: answers({ get_status: { value: Object.assign({}, installed, { installed_version: '1.1.0' }) }, fetch_channel: { value: published } }),
  },
  progress: {
    answers: answers({ fetch_channel: { value: published }, sync_item: { hold: true } }),
    async then(app) {
      await app.page.click('#btn-main');
      await app.waitHeld('sync_item');
      await app.progress({ phase: 'downloading', done: 4.7 * GIB, total: 12.4 * GIB, files_done: 812, files_total: 2204, rate: 38 * MIB, server: HOST });
    },
  },
  // The game and two packs on their way, in the middle of the download.
  download: {
    viewport: SMALLEST,
    answers: answers({
      get_status: { value: status({ install_dir: '/home/player/Games/Quillmarsh' }) },
      fetch_channel: { value: published },
      sync_item: { hold: true },
    }),
    async then(app) {
      await app.page.click('#btn-main');
      await app.waitHeld('sync_item');
      await app.progress({ phase: 'downloading', done: 4.7 * GIB, total: 12.4 * GIB, files_done: 812, files_total: 2204, rate: 38 * MIB, server: HOST });
    },
  },
  // Paused by the player part-way: what is on disk and what is left.
  paused: {
    answers: answers({ fetch_channel: { value: published }, sync_item: { hold: true } }),
    async then(app) {
      await app.page.click('#btn-main');
      await app.waitHeld('sync_item');
      await app.progress({ phase: 'downloading', done: 14.4 * MIB, total: 24.4 * MIB, files_done: 3, files_total: 9, rate: 400 * 1024 });
      await app.page.click('#btn-cancel');
      await app.release('sync_item', { error: 'cancelled' });
      await app.until(() => app.visible('#progress'), true);
    },
  },
  // Too little room before the click.
  space: {
    answers: answers({ get_status: { value: status({ free_space: 12 * MIB }) }, fetch_channel: { value: channel({ size: 28.4 * MIB }) } }),
  },
  // The drive filled up during the download.
  diskfull: {
    answers: answers({
      get_status: { value: status({ install_dir: '/home/player/Games/Quillmarsh', free_space: 0 }) },
      fetch_channel: { value: published },
      sync_item: { error: 'download_failed|Data/world.pak|No space left on device (os error 28)' },
    }),
    async then(app) {
      await app.page.click('#btn-main');
      await app.until(async () => (await app.banner()) !== null && (await app.banner()).error, true);
    },
  },
  // The engine waits to try a lost server again.
  lost: {
    answers: answers({ fetch_channel: { value: published }, sync_item: { hold: true } }),
    async then(app) {
      await app.page.click('#btn-main');
      await app.waitHeld('sync_item');
      await app.progress({ phase: 'downloading', done: 7.6 * MIB, total: 28.4 * MIB, files_done: 2, files_total: 9, rate: 0, retry: 2, retries: 5, server: HOST });
    },
  },
  // The server did not come back.
  stopped: {
    answers: answers({
      fetch_channel: { value: published },
      sync_item: { error: 'download_failed|Data/world.pak|error sending request for url (https://127.0.0.1:9/blobs/ab/ab): connection refused' },
    }),
    async then(app) {
      await app.page.click('#btn-main');
      await app.until(async () => (await app.banner()) !== null && (await app.banner()).error, true);
    },
  },
  offline: { answers: answers({ get_status: { value: installed }, fetch_channel: { error: 'unreachable|dns error' } }) },
  error: {
    answers: answers({
      get_status: { value: status({ free_space: 4.5e9 }) },
      fetch_channel: { value: published },
      sync_item: { error: 'disk_space|13.4|4.5' },
    }),
    async then(app) {
      await app.page.click('#btn-main');
      await app.waitCalls('sync_item', 1);
      await app.until(async () => (await app.banner()) !== null, true);
    },
  },
  settings: {
    answers: answers({ get_status: { value: installed }, fetch_channel: { value: published } }),
    async then(app) {
      await app.page.click('#btn-settings');
    },
  },
  languages: {
    answers: answers({ get_status: { value: installed }, fetch_channel: { value: published } }),
    async then(app) {
      await app.page.click('#btn-lang');
    },
  },
};

async function main() {
  const out = process.argv[2] ? path.resolve(process.argv[2]) : DOCS;
  const wanted = (name) => out !== DOCS || KEEP.includes(name);
  const server = await serveUi();
  const browser = await launchChromium();
  try {
    for (const lang of LANGS) {
      for (const [name, shot] of Object.entries(SHOTS)) {
        if (!wanted(`${name}-${lang}`)) continue;
        const app = await Launcher.open({ browser, server }, shot.answers);
        if (shot.viewport) await app.page.setViewportSize(shot.viewport);
        if (lang !== 'en') {
          await app.page.evaluate((l) => localStorage.setItem('tidewell-launcher-lang', l), lang);
          await app.page.reload();
        }
        await app.until(() => app.text('#btn-main-title').then((t) => t !== '…'), true, 'screen ready');
        if (shot.then) await shot.then(app);
        await app.page.evaluate(() => document.fonts.ready);
        await app.page.waitForTimeout(300);
        const file = path.join(out, `screen-${name}-${lang}.png`);
        await app.page.screenshot({ path: file });
        console.log(file);
        await app.close();
      }
    }
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
