// What the player reads when the disk, the folder or the server lets them
// down, in English and in German, and the button that takes the next step.
const test = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser } = require('../support/browser.js');
const { status, channel, answers, MIB } = require('../support/fixtures.js');

const browser = useBrowser();
const DIR = '/home/player/Games/Quillmarsh';
const ENOSPC = 'download_failed|Data/world.pak|No space left on device (os error 28)';
const EROFS = 'cannot_write_dir|/srv/games|Read-only file system (os error 30)';
const REFUSED = 'download_failed|Data/world.pak|error sending request for url (https://127.0.0.1:9/blobs/ab/ab): connection refused';

function tooltip(app) {
  return app.page.$eval('#banner', (el) => el.title);
}

async function clickInstall(app) {
  await app.until(async () => (await app.card()).enabled, true, 'install offered');
  await app.page.click('#btn-main');
}

// Each row reaches its screen, then names what the banner and the main
// button say there in each language; tip is the banner's tooltip.
const ROWS = [
  {
    name: 'too little room before the click',
    answers: answers({
      get_status: { value: status({ install_dir: DIR, free_space: 12 * MIB }) },
      fetch_channel: { value: channel({ size: 28.4 * MIB }) },
    }),
    tip: '',
    en: {
      banner: 'Not enough space on the drive of ' + DIR + ': 528.4 MB more is needed. The download takes 28.4 MB ' +
        'and 512.0 MB is kept free as a safety margin; 12.0 MB is free.',
      action: 'Change folder', title: 'Install',
    },
    de: {
      banner: 'Nicht genug Platz auf dem Laufwerk von ' + DIR + ': Es fehlen 528,4 MB. Der Download belegt 28,4 MB, ' +
        'und 512,0 MB bleiben als Sicherheitsreserve frei; frei sind 12,0 MB.',
      action: 'Ordner ändern', title: 'Installieren',
    },
  },
  {
    name: 'the engine refuses for want of room',
    answers: answers({
      get_status: { value: status({ install_dir: DIR, free_space: 3 * 1024 ** 3 }) },
      sync_item: { error: 'disk_space|3.5|3.2' },
    }),
    reach: clickInstall,
    tip: 'disk_space|3.5|3.2',
    // The status's own free space, which rounds to the error's 3.2 GB.
    en: {
      banner: 'Not enough space on the drive of ' + DIR + ': 0.26 GB more is needed. The download takes 2.76 GB ' +
        'and 0.50 GB is kept free as a safety margin; 3.00 GB is free.',
      action: 'Change folder', title: 'Install',
    },
    de: {
      banner: 'Nicht genug Platz auf dem Laufwerk von ' + DIR + ': Es fehlen 0,26 GB. Der Download belegt 2,76 GB, ' +
        'und 0,50 GB bleiben als Sicherheitsreserve frei; frei sind 3,00 GB.',
      action: 'Ordner ändern', title: 'Installieren',
    },
  },
  {
    name: 'the drive fills during the download',
    answers: answers({ get_status: { value: status({ install_dir: DIR, free_space: 0 }) }, sync_item: { error: ENOSPC } }),
    reach: clickInstall,
    tip: ENOSPC,
    en: {
      banner: 'The drive of ' + DIR + ' filled up while Data/world.pak was written. What was downloaded is kept: ' +
        'free up space or choose another folder, then Resume.',
      action: 'Change folder', title: 'Resume',
    },
    de: {
      banner: 'Das Laufwerk von ' + DIR + ' lief beim Schreiben von Data/world.pak voll. Bereits Heruntergeladenes bleibt ' +
        'erhalten: Schaffe Platz oder wähle einen anderen Ordner und klicke dann auf Fortsetzen.',
      action: 'Ordner ändern', title: 'Fortsetzen',
    },
  },
  {
    name: 'a read-only folder, its cause in the player\'s language',
    answers: answers({ sync_item: { error: EROFS } }),
    reach: clickInstall,
    en: {
      banner: 'Something went wrong: Cannot write to /srv/games (the drive is read-only). Pick another install folder in Settings.',
      action: 'Change folder', title: 'Install',
      tip: 'Something went wrong: Cannot write to /srv/games (Read-only file system (os error 30)). Pick another install folder in Settings.',
    },
    de: {
      banner: 'Etwas ist schiefgelaufen: In /srv/games kann nicht geschrieben werden (das Laufwerk ist schreibgeschützt). ' +
        'Wähle in den Einstellungen einen anderen Installationsordner.',
      action: 'Ordner ändern', title: 'Installieren',
      tip: 'Etwas ist schiefgelaufen: In /srv/games kann nicht geschrieben werden (Read-only file system (os error 30)). ' +
        'Wähle in den Einstellungen einen anderen Installationsordner.',
    },
  },
  {
    name: 'the server stops answering',
    answers: answers({ sync_item: { error: REFUSED } }),
    reach: clickInstall,
    tip: REFUSED,
    en: {
      banner: 'The update server stopped answering. What was downloaded is kept: check the connection, then Retry.',
      title: 'Retry',
    },
    de: {
      banner: 'Der Update-Server antwortet nicht mehr. Bereits Heruntergeladenes bleibt erhalten: Prüfe die Verbindung ' +
        'und klicke dann auf Erneut versuchen.',
      title: 'Erneut versuchen',
    },
  },
];

test('failures say what happened and offer the next step, in English and German', async () => {
  for (const row of ROWS) {
    const app = await browser.launch(row.answers);
    await app.until(async () => (await app.text('#btn-main-title')) !== '…', true, 'first screen');
    if (row.reach) await row.reach(app);
    for (const lang of ['en', 'de']) {
      if (lang !== 'en') await app.switchLang(lang);
      const want = row[lang];
      const shown = { text: want.banner, error: true };
      if (want.action) shown.action = want.action;
      await app.until(() => app.banner(), shown, `${row.name}, ${lang}`);
      assert.equal(await app.text('#btn-main-title'), want.title, `${row.name}, ${lang}: main button`);
      assert.equal(await tooltip(app), want.tip !== undefined ? want.tip : row.tip, `${row.name}, ${lang}: tooltip`);
    }
    await app.close();
  }
});

test('Change folder in the banner opens the folder picker at the install folder', async () => {
  const app = await browser.launch(answers({ sync_item: { error: ENOSPC } }), { pick: '/mnt/big' });
  await clickInstall(app);
  await app.until(async () => ((await app.banner()) || {}).action, 'Change folder', 'offer');
  await app.page.click('#banner-action');
  await app.waitCalls('set_install_dir', 1);
  assert.deepEqual((await app.calls('pickFolder')).map((c) => c.args), ['C:\\Games\\Quillmarsh']);
  assert.deepEqual((await app.calls('set_install_dir'))[0].args, { path: '/mnt/big' });
  await app.close();
});

test('a lost server is announced while the engine retries, then Retry runs the sync again', async () => {
  const app = await browser.launch(answers({
    fetch_channel: { value: channel({ message: 'Welcome back.' }) },
    sync_item: { hold: true },
  }));
  await clickInstall(app);
  await app.waitHeld('sync_item');
  const base = { phase: 'downloading', done: 7.6 * MIB, total: 28.4 * MIB, files_done: 2, files_total: 9, rate: 0 };

  await app.progress(Object.assign({ retry: 2, retries: 5 }, base), 1);
  assert.deepEqual(await app.banner(), { text: 'Connection lost — retrying (2/5)…', error: false });
  // No speed or time left while the server is away.
  assert.equal(await app.text('#progress-stats'), '7.6 MB / 28.4 MB');
  await app.switchLang('de');
  assert.deepEqual(await app.banner(), { text: 'Verbindung verloren — neuer Versuch (2/5)…', error: false });
  await app.switchLang('en');

  // The server came back: the channel's message again.
  await app.progress(Object.assign({}, base, { rate: 300 * 1024 }), 1);
  assert.deepEqual(await app.banner(), { text: 'Welcome back.', error: false });

  // It went away again and did not come back.
  await app.progress(Object.assign({ retry: 5, retries: 5 }, base), 1);
  await app.release('sync_item', { error: 'download_failed|Data/world.pak|HTTP 502 Bad Gateway' });
  await app.until(() => app.banner(), {
    text: 'The update server stopped answering. What was downloaded is kept: check the connection, then Retry.', error: true,
  });
  assert.deepEqual(await app.card(), {
    label: 'Not installed', value: 'Quillmarsh 1.2.0', sub: '50.00 GB free on this drive',
    title: 'Retry', buttonSub: 'The download picks up where it stopped', enabled: true, icon: 'retry',
  });
  await app.page.click('#btn-main');
  await app.waitCalls('sync_item', 2);
  await app.close();
});
