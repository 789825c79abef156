const test = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser } = require('../support/browser.js');
const { LAUNCHER_VERSION, status, channel, answers, PACKS } = require('../support/fixtures.js');

const browser = useBrowser();

// A version after the given one: by steps on its piece at, the pieces after it zero.
function later(version, at, by) {
  return version.split('.').map((n, i) => (i < at ? n : i === at ? Number(n) + by : 0)).join('.');
}

test('online, not installed: install offer, notes, packs tab, footer', async () => {
  const app = await browser.launch(answers({
    get_status: { value: status({ channel: 'beta' }) },
    gpu_names: { value: ['Radeon RX 6600', 'Intel UHD 620'] },
    fetch_channel: { value: channel({ message: 'Servers restart at 18:00.', packs: PACKS }) },
  }));
  await app.waitText('#status-value', 'Quillmarsh 1.2.0');
  assert.deepEqual(await app.card(), {
    label: 'Not installed',
    value: 'Quillmarsh 1.2.0',
    sub: '+ 2 packs · 50.00 GB free on this drive',
    title: 'Install',
    buttonSub: '12.41 GB · C:\\Games\\Quillmarsh',
    enabled: true,
    icon: 'download',
  });
  assert.deepEqual(await app.banner(), { text: 'Servers restart at 18:00.', error: false });
  await app.waitText('#footer-versions', `Launcher ${LAUNCHER_VERSION}  ·  GPU Radeon RX 6600 + Intel UHD 620  ·  Channel beta`);
  assert.deepEqual((await app.commands()).slice(0, 4), ['vc_runtime_ok', 'gpu_names', 'get_status', 'fetch_channel']);
  assert.deepEqual(await app.calls('self_update'), []);

  // Not installed with packs: the packs tab comes first.
  assert.equal(await app.visible('#packs'), true);
  assert.equal(await app.visible('#notes'), false);
  assert.equal(await app.page.$eval('.tab--on', (el) => el.dataset.tab), 'packs');
  await app.page.click('.tab[data-tab="notes"]');
  assert.equal(await app.visible('#notes'), true);
  assert.deepEqual(await app.page.$$eval('.note', (els) => els.map((n) => ({
    version: n.querySelector('.note__version').textContent,
    date: n.querySelector('.note__date').textContent,
    title: n.querySelector('.note__title') && n.querySelector('.note__title').textContent,
    items: [...n.querySelectorAll('li')].map((li) => li.textContent),
  }))), [
    { version: '1.2.0', date: 'May 2, 2024', title: 'Night markets', items: ['Markets open after dark', 'Lanterns can be carried'] },
    { version: '1.1.0', date: 'Mar 14, 2024', title: null, items: ['Faster loading'] },
  ]);
  await app.close();
});

test('installed and up to date: Play launches the game', async () => {
  const app = await browser.launch(answers({
    vc_runtime_ok: { value: false },
    gpu_names: { error: 'powershell failed' },
    get_status: { value: status({ installed_version: '1.2.0' }) },
    launch_game: { hold: true },
  }));
  await app.waitText('#status-label', 'Up to date');
  assert.deepEqual(await app.card(), {
    label: 'Up to date', value: 'Quillmarsh 1.2.0', sub: '', title: 'Play', buttonSub: 'Enter the world', enabled: true, icon: 'play',
  });
  assert.equal(await app.banner(), null);
  assert.equal(await app.visible('#btn-play-anyway'), false);
  await app.waitText('#footer-versions', `Game 1.2.0  ·  Launcher ${LAUNCHER_VERSION}  ·  VC++ missing (installed on Play)`);

  await app.page.click('#btn-main');
  await app.waitHeld('launch_game');
  await app.emit('launch-status', 'vcredist');
  assert.equal(await app.visible('#overlay'), true);
  assert.equal(await app.text('#overlay-text'), 'Installing Microsoft Visual C++ (needed by the game)…');
  await app.release('launch_game', { value: null });
  await app.until(() => app.visible('#overlay'), false, 'overlay hidden after launch');
  assert.equal(await app.banner(), null);
  await app.close();
});

test('a server slow to answer never holds Play back', async () => {
  const app = await browser.launch(answers({
    get_status: { value: status({ installed_version: '1.1.0' }) },
    fetch_channel: { hold: true },
    launch_game: { value: null },
  }));
  await app.waitHeld('fetch_channel');
  await app.waitText('#status-label', 'Installed version');
  assert.deepEqual(await app.card(), {
    label: 'Installed version', value: '1.1.0', sub: 'Contacting the server…', title: 'Play', buttonSub: 'Enter the world', enabled: true, icon: 'play',
  });
  await app.page.click('#btn-main');
  await app.waitCalls('launch_game', 1);

  // The answer still comes to the screen once it arrives.
  await app.release('fetch_channel', { value: channel() });
  await app.waitText('#status-label', 'Update available');
  await app.close();
});

test('offline with the game installed offers Play, lists the installed packs, and tries the server again', async () => {
  const app = await browser.launch(answers({
    get_status: { value: status({ installed_version: '1.1.0', installed_packs: { harbour: '2', opera: '1' } }) },
    fetch_channel: { error: 'unreachable|dns error' },
  }));
  await app.waitText('#status-label', 'Installed version');
  const play = { label: 'Installed version', value: '1.1.0', sub: '', title: 'Play', buttonSub: 'Enter the world', enabled: true, icon: 'play' };
  assert.deepEqual(await app.card(), play);
  assert.deepEqual(await app.banner(), {
    text: 'Offline — the update server cannot be reached. You can still play the installed version.', error: true,
  });
  assert.equal(await app.text('#notes'), 'Patch notes show once the update server can be reached.');
  const packRows = () => app.page.$$eval('#packs-list .pack', (els) => els.map((el) => ({
    name: el.querySelector('.pack__name').textContent,
    chip: el.querySelector('.chip').className,
    ticked: el.querySelector('input').checked,
  })));
  assert.deepEqual(await packRows(), [
    { name: 'harbour Installed', chip: 'chip chip--ok', ticked: true },
    { name: 'opera Installed', chip: 'chip chip--ok', ticked: true },
  ]);
  assert.equal(await app.text('#packs-count'), '2');

  // The retry runs beside Play: Play stays while the server is asked again.
  assert.equal(await app.text('#btn-retry'), 'Try the server again');
  await app.set('fetch_channel', { hold: true });
  await app.page.click('#btn-retry');
  await app.waitHeld('fetch_channel');
  assert.deepEqual(await app.card(), play);
  assert.equal(await app.page.$eval('#btn-retry', (el) => el.disabled), true);
  await app.page.click('#btn-retry', { force: true });
  assert.equal((await app.calls('fetch_channel')).length, 2);

  // Still offline: the same screen, the retry offered again.
  await app.release('fetch_channel', { error: 'unreachable|dns error' });
  await app.waitText('#btn-retry', 'Try the server again');
  assert.deepEqual(await app.card(), play);

  await app.set('fetch_channel', { value: channel({ packs: [PACKS[0]] }) });
  await app.page.click('#btn-retry');
  await app.waitText('#status-label', 'Update available');
  assert.equal(await app.banner(), null);
  assert.equal(await app.visible('#btn-retry'), false);
  assert.equal(await app.text('#packs-count'), '2/1');
  await app.close();
});

test('an unverified release is said as such and Play stays', async () => {
  const app = await browser.launch(answers({
    get_status: { value: status({ installed_version: '1.1.0' }) },
    fetch_channel: { error: 'untrusted|https://updates.example/game/channels/stable.json|bad signature' },
  }));
  await app.waitText('#status-label', 'Installed version');
  assert.equal((await app.card()).title, 'Play');
  assert.equal((await app.card()).enabled, true);
  assert.deepEqual(await app.banner(), {
    text: 'Something went wrong: The update could not be verified as ours (bad signature), so nothing was installed. Please tell us on Discord.',
    error: true,
  });
  await app.close();
});

test('offline without the game offers Retry, which boots again', async () => {
  const app = await browser.launch(answers({
    fetch_channel: [{ error: 'unreachable|timed out' }, { value: channel() }],
  }));
  await app.waitText('#btn-main-title', 'Retry');
  assert.deepEqual(await app.card(), {
    label: 'Not installed', value: 'Quillmarsh', sub: '', title: 'Retry', buttonSub: '', enabled: true, icon: 'retry',
  });
  assert.deepEqual(await app.banner(), { text: 'Offline — the update server cannot be reached.', error: true });

  await app.page.click('#btn-main');
  await app.waitText('#btn-main-title', 'Install');
  assert.equal(await app.banner(), null);
  assert.equal((await app.calls('get_status')).length, 2);
  assert.equal((await app.calls('fetch_channel')).length, 2);
  assert.equal(await app.page.$$eval('.note', (els) => els.length), 2);
  await app.close();
});

test('settings or a record the launcher cannot read, or a stored folder it cannot use, show in the banner', async () => {
  const file = '/home/p/.config/QuillmarshLauncher/settings.json';
  const cases = [
    [{ settings_error: 'settings_unreadable|' + file + '|Input/output error (os error 5)' }, {
      text: 'Something went wrong: The settings file ' + file + ' cannot be read (the drive could not be read or written). ' +
        'Nothing will be installed, removed or changed until it can: repair or delete it, then restart the launcher.',
      error: true,
    }],
    [{ record_error: 'record_unreadable|/games/Quillmarsh/.quillmarsh/pack-harbor.json|not a regular file' }, {
      text: 'Something went wrong: The install record /games/Quillmarsh/.quillmarsh/pack-harbor.json cannot be read ' +
        '(not a regular file). Nothing will be installed, repaired or removed until it can. ' +
        'Delete it, then install again: the files already in place are checked and kept.',
      error: true,
    }],
    [{ refused_install_dir: '~/games' }, {
      text: 'The install folder in the settings, "~/games", is not a full path; the default folder is used until you choose one.',
      error: false,
    }],
  ];
  for (const [over, banner] of cases) {
    const app = await browser.launch(answers({
      get_status: { value: status(over) },
      fetch_channel: { value: channel({ message: 'Servers restart at 18:00.' }) },
    }));
    await app.waitText('#status-value', 'Quillmarsh 1.2.0');
    assert.deepEqual(await app.banner(), banner, JSON.stringify(over));
    await app.close();
  }
});

test('a failed status read shows its error and offers Retry', async () => {
  const app = await browser.launch(answers({
    get_status: [{ error: 'Permission denied (os error 13)' }, { value: status() }],
  }));
  await app.waitText('#btn-main-title', 'Retry');
  assert.deepEqual(await app.banner(), { text: 'Something went wrong: permission denied', error: true });
  assert.deepEqual(await app.calls('fetch_channel'), []);
  await app.page.click('#btn-main');
  await app.waitText('#btn-main-title', 'Install');
  assert.equal(await app.banner(), null);
  await app.close();
});

test('while the channel is fetched the card says so and the button waits', async () => {
  const app = await browser.launch(answers({ fetch_channel: { hold: true } }));
  await app.waitText('#status-value', 'Contacting the server…');
  assert.deepEqual(await app.card(), {
    label: '', value: 'Contacting the server…', sub: '', title: '…', buttonSub: '', enabled: false, icon: 'play',
  });
  await app.release('fetch_channel', { value: channel() });
  await app.waitText('#btn-main-title', 'Install');
  await app.close();
});

test('nothing published: Coming soon, or Play when installed', async () => {
  const empty = channel({ version: '', manifest: '', size: 0, notes: [] });
  let app = await browser.launch(answers({ fetch_channel: { value: empty } }));
  await app.waitText('#status-value', 'Coming soon');
  assert.deepEqual(await app.card(), {
    label: 'Not installed', value: 'Coming soon', sub: '', title: 'Install', buttonSub: '', enabled: false, icon: 'download',
  });
  assert.equal(await app.text('#notes'), 'No patch notes yet.');
  await app.close();

  app = await browser.launch(answers({
    get_status: { value: status({ installed_version: '0.9.0' }) },
    fetch_channel: { value: empty },
  }));
  await app.waitText('#btn-main-title', 'Play');
  assert.deepEqual(await app.card(), {
    label: 'Installed version', value: '0.9.0', sub: '', title: 'Play', buttonSub: 'Enter the world', enabled: true, icon: 'play',
  });
  await app.close();
});

test('a newer launcher is installed before anything else', async () => {
  const newer = channel({ launcher: { version: later(LAUNCHER_VERSION, 2, 10), url: 'l.exe', sha256: 'cd'.repeat(32) } });
  const app = await browser.launch(answers({ fetch_channel: { value: newer }, self_update: { hold: true } }));
  await app.waitHeld('self_update');
  assert.equal(await app.visible('#overlay'), true);
  assert.equal(await app.text('#overlay-text'), 'Updating the launcher…');
  assert.deepEqual((await app.calls('self_update'))[0].args, { channel: newer });
  await app.release('self_update', { value: true });
  await app.until(() => app.visible('#overlay'), false, 'overlay hidden');
  // The launcher restarts: the screen stays where the boot stopped.
  assert.equal(await app.text('#btn-main-title'), '…');
  await app.close();
});

test('a failed self-update is only a console warning', async () => {
  const newer = channel({ launcher: { version: later(LAUNCHER_VERSION, 1, 1), url: 'l.exe', sha256: 'cd'.repeat(32) } });
  const app = await browser.launch(answers({ fetch_channel: { value: newer }, self_update: { error: 'launcher_corrupt' } }));
  await app.waitText('#btn-main-title', 'Install');
  assert.equal(await app.banner(), null);
  assert.equal(await app.visible('#overlay'), false);
  assert.equal(await app.text('#status-value'), 'Quillmarsh 1.2.0');
  assert.deepEqual(app.console.filter((m) => m.type === 'warning').map((m) => m.text), ['launcher self-update failed launcher_corrupt']);
  await app.close();
});

test('each error code shows its text in the error banner', async () => {
  const cases = [
    ['busy', 'An installation is already running.'],
    ['not_installed', 'The game is not installed.'],
    ['http|503 Service Unavailable|https://u.example/m.json', 'The server answered 503 Service Unavailable.'],
    ['bad_response|error decoding response body', 'The server sent something unreadable (error decoding response body).'],
    ['bad_manifest|exe', 'The published build is invalid (exe). Please tell us on Discord.'],
    ['download_failed|data/a.pak|hash mismatch', 'Download failed for data/a.pak (hash mismatch). Click Resume to try again.'],
    ['file_locked|bin/game.exe|in use', 'Cannot replace bin/game.exe. Is the game still running?'],
    ['launch_failed|not a valid program', 'The game could not be started (not a valid program).'],
    ['vcredist_failed|exit code 1603',
      'Could not install Microsoft Visual C++, which the game needs (exit code 1603). Install it from aka.ms/vs/17/release/vc_redist.x64.exe and try again.'],
    ['launcher_corrupt', 'The launcher update was corrupted. Try again later.'],
    ['Bad address (os error 14)', 'Bad address (os error 14)'],
    ['weird_code|x', 'weird_code|x'],
  ];
  const app = await browser.launch(answers({
    get_status: { value: status({ installed_version: '1.2.0' }) },
    fetch_channel: { value: channel({ message: 'hello' }) },
  }));
  await app.waitText('#btn-main-title', 'Play');
  for (const [error, text] of cases) {
    await app.set('launch_game', { error });
    await app.page.click('#btn-main');
    await app.until(() => app.banner(), { text: 'Something went wrong: ' + text, error: true }, error);
  }
  await app.close();
});

test('the chosen language is applied everywhere and survives a reload', async () => {
  const app = await browser.launch(answers({ fetch_channel: { value: channel({ packs: PACKS }) } }));
  await app.waitText('#btn-main-title', 'Install');
  assert.equal(await app.visible('#lang-menu'), false);
  await app.page.click('#btn-lang');
  assert.equal(await app.visible('#lang-menu'), true);
  assert.deepEqual(await app.page.$$eval('.lang__item', (els) => els.map((e) => [e.dataset.lang, e.textContent, e.classList.contains('lang__item--on')])), [
    ['en', 'EnglishEN', true], ['fr', 'FrançaisFR', false], ['es', 'EspañolES', false], ['de', 'DeutschDE', false], ['ru', 'РусскийRU', false],
  ]);
  // Any click elsewhere closes the menu.
  await app.page.mouse.click(600, 400);
  assert.equal(await app.visible('#lang-menu'), false);
  await app.page.click('#btn-lang');
  await app.page.click('.lang__item[data-lang="ru"]');
  assert.equal(await app.visible('#lang-menu'), false);

  const russian = async () => app.page.evaluate(() => ({
    lang: document.documentElement.lang,
    code: document.getElementById('lang-code').textContent,
    on: document.querySelector('.lang__item--on').dataset.lang,
    tagline: document.querySelector('.tagline').textContent,
    settingsTitle: document.getElementById('btn-settings').title,
    title: document.getElementById('btn-main-title').textContent,
    note: document.querySelector('.note__title').textContent,
    items: [...document.querySelectorAll('.note')[0].querySelectorAll('li')].map((li) => li.textContent),
    pack: document.querySelector('.pack__name').firstChild.textContent.trim(),
  }));
  const want = {
    lang: 'ru', code: 'RU', on: 'ru',
    tagline: I18N_RU.tagline, settingsTitle: I18N_RU.settings, title: I18N_RU.install,
    note: 'Ночные рынки', items: ['Рынки открыты ночью'], pack: 'Портовый квартал',
  };
  assert.deepEqual(await russian(), want);
  await app.page.reload();
  await app.waitText('#btn-main-title', I18N_RU.install);
  assert.deepEqual(await russian(), want);

  // A stored code that the tables do not hold means English.
  await app.page.evaluate(() => localStorage.setItem('tidewell-launcher-lang', 'xx'));
  await app.page.reload();
  await app.waitText('#btn-main-title', 'Install');
  assert.equal(await app.page.evaluate(() => document.documentElement.lang), 'en');
  await app.close();
});

test('texts from the server are shown as text, never as markup', async () => {
  const evil = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';
  const app = await browser.launch(answers({
    fetch_channel: {
      value: channel({
        message: '<b>' + evil + '</b>',
        notes: [{ version: '<i>1</i>', date: evil, title: evil, items: [evil, 'a & b'] }],
        packs: [{
          id: 'evil', version: '1', manifest: 'm.json', size: 1, default: true,
          name: { en: '<script>alert(1)</script>' }, description: { en: evil },
        }],
      }),
    },
  }));
  await app.waitText('#btn-main-title', 'Install');
  assert.equal(await app.text('.pack__name'), '<script>alert(1)</script> Will be installed');
  assert.equal(await app.text('.pack__desc'), evil);
  assert.equal(await app.text('#banner-text'), '<b>' + evil + '</b>');
  await app.page.click('.tab[data-tab="notes"]');
  assert.equal(await app.text('.note__version'), '<i>1</i>');
  assert.equal(await app.text('.note__title'), evil);
  assert.deepEqual(await app.page.$$eval('.note li', (els) => els.map((e) => e.textContent)), [evil, 'a & b']);
  assert.equal(await app.page.$$eval('main img, main script, main b, main i, #banner-text *', (els) => els.length), 1); // the logo
  assert.equal(await app.page.evaluate(() => window.__pwned), undefined);
  await app.close();
});

test('links open the channel address or the built-in one, web addresses only', async () => {
  const app = await browser.launch(answers({
    fetch_channel: { value: channel({ links: { site: 'https://quillmarsh.example/news', discord: 'javascript:alert(1)' } }) },
  }));
  await app.waitText('#btn-main-title', 'Install');
  await app.page.click('[data-link="site"]');
  await app.page.click('[data-link="discord"]');
  const opened = (await app.calls('openUrl')).map((c) => c.args);
  assert.equal(opened[0], 'https://quillmarsh.example/news');
  assert.match(opened[1], /^https:\/\//);
  assert.equal(opened.length, 2);
  await app.close();
});

test('window controls and the context menu', async () => {
  const app = await browser.launch(answers());
  await app.waitText('#btn-main-title', 'Install');
  await app.page.click('#win-min');
  await app.page.click('#win-close');
  assert.deepEqual((await app.commands()).filter((c) => c === 'minimize' || c === 'close' || c === 'cancel_sync'), ['minimize', 'close']);
  const prevented = await app.page.evaluate(() => {
    const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.querySelector('.tagline').dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(prevented, true);
  assert.deepEqual(await app.page.$$eval('[data-drag-region]', (els) => els.map((e) => e.className)), ['titlebar', 'titlebar__name']);
  await app.close();
});

const I18N_RU = require('../../../ui/i18n.js').I18N.ru;

test('the open window looks for a new release every few minutes, on focus after a while, and on request', async () => {
  const app = await browser.launch(answers({
    get_status: { value: status({ installed_version: '1.2.0' }) },
    fetch_channel: [{ value: channel() }, { value: channel({ version: '1.3.0' }) }, { hold: true }],
  }), { clock: true });
  await app.waitText('#btn-main-title', 'Play');
  // Coming back soon after the start does not ask again.
  await app.page.evaluate(() => window.dispatchEvent(new Event('focus')));
  assert.equal((await app.calls('fetch_channel')).length, 1);

  await app.page.clock.runFor(5 * 60 * 1000);
  await app.waitText('#btn-main-title', 'Update');
  assert.equal(await app.text('#status-value'), 'Quillmarsh 1.3.0');
  assert.equal((await app.calls('fetch_channel')).length, 2);

  // A minute later the player comes back to the window.
  await app.page.clock.runFor(61 * 1000);
  await app.page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await app.waitHeld('fetch_channel');
  // A check already running is not doubled, nor is one asked from the drawer.
  await app.page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await app.page.click('#btn-settings');
  assert.deepEqual(await app.page.$eval('#set-check', (el) => ({ text: el.textContent, disabled: el.disabled })),
    { text: 'Contacting the server…', disabled: true });
  assert.equal((await app.calls('fetch_channel')).length, 3);

  // A failed check keeps the last release on screen.
  await app.release('fetch_channel', { error: 'unreachable|timed out' });
  await app.until(() => app.page.$eval('#set-check', (el) => el.disabled), false, 'check again offered');
  assert.equal(await app.text('#btn-main-title'), 'Update');
  assert.equal(await app.banner(), null);
  await app.set('fetch_channel', { value: channel({ version: '1.3.1' }) });
  await app.page.click('#set-check');
  await app.until(() => app.page.evaluate(() => document.getElementById('status-value').textContent), 'Quillmarsh 1.3.1', 'the drawer\'s check');
  assert.match(await app.text('#set-checked'), /^Last checked at \d{1,2}:\d{2}\s?[AP]M$/);
  await app.close();
});
