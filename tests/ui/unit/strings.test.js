const test = require('node:test');
const assert = require('node:assert/strict');
const { app, I18N, LANG_NAMES, inLang } = require('../support/load-app.js');

function withTables(tables, fn) {
  const before = globalThis.I18N;
  globalThis.I18N = tables;
  try {
    return fn();
  } finally {
    globalThis.I18N = before;
  }
}

test('t fills named placeholders and keeps unknown ones', () => {
  const cases = [
    [['tagline'], 'CHOOSE YOUR JOURNEY'],
    [['remaining'], '{left} left'],
    [['remaining', { left: '2 min 05' }], '2 min 05 left'],
    [['remaining', { left: null }], '{left} left'],
    [['freeSpace', { free: 0 }], '0 free on this drive'],
    [['installSub', { size: '1.20 GB', dir: 'C:\\Games\\Quillmarsh' }], '1.20 GB · C:\\Games\\Quillmarsh'],
    [['updateSub', { from: '1.0', to: '1.1', extra: 'x' }], 'Version 1.0 → 1.1'],
    [['stepOf', { name: '{i}', i: 1, n: 2 }], '{i} (1/2)'],
    [['phase_paused'], 'phase_paused'],
    [['constructor'], 'constructor'],
    [['remaining', { left: '$& $1' }], '$& $1 left'],
  ];
  for (const [args, want] of cases) assert.equal(inLang('en', () => app.t(...args)), want, JSON.stringify(args));
});

test('t falls back to English, then to the key; an empty text counts as present', () => {
  const tables = { en: { a: 'A {x}', b: 'B', c: 'C' }, xx: { a: 'Ax {x}', b: '' } };
  withTables(tables, () => {
    assert.equal(inLang('xx', () => app.t('a', { x: 1 })), 'Ax 1');
    assert.equal(inLang('xx', () => app.t('b')), '');
    assert.equal(inLang('xx', () => app.t('c')), 'C');
    assert.equal(inLang('xx', () => app.t('d')), 'd');
    assert.equal(inLang('zz', () => app.t('a', { x: 2 })), 'A 2');
  });
});

test('errText turns error strings into texts', () => {
  const cases = [
    ['disk_space|12.3|4.5', 'Not enough disk space: 12.3 GB needed, 4.5 GB free.'],
    ['disk_space|12.3', 'Not enough disk space: 12.3 GB needed,  GB free.'],
    ['busy', 'An installation is already running.'],
    ['http|404 Not Found|https://updates.example/channels/stable.json', 'The server answered 404 Not Found.'],
    ['download_failed|data/a{1}.pak|timed out', 'Download failed for data/a{1}.pak (timed out). Click Resume to try again.'],
    ['cannot_write_dir|D:\\Games|Access is denied. (os error 5)',
      'Cannot write to D:\\Games (Access is denied. (os error 5)). Pick another install folder in Settings.'],
    ['cancelled', 'cancelled'],
    ['mystery|a|b', 'mystery|a|b'],
    ['constructor|x', 'constructor|x'],
    ['Access is denied. (os error 5)', 'Access is denied. (os error 5)'],
    ['', ''],
  ];
  for (const [error, want] of cases) assert.equal(inLang('en', () => app.errText(error)), want, error);
});

test('errText uses the current language and the English fallback', () => {
  const fr = inLang('fr', () => app.errText('disk_space|12.3|4.5'));
  assert.equal(fr, I18N.fr.err_disk_space.replace('{0}', '12.3').replace('{1}', '4.5'));
  assert.notEqual(fr, app.errText('disk_space|12.3|4.5'));
  withTables({ en: { err_busy: 'Busy {0}' }, xx: {} }, () => {
    assert.equal(inLang('xx', () => app.errText('busy|now')), 'Busy now');
    assert.equal(inLang('xx', () => app.errText('unknown')), 'unknown');
  });
});

test('every language holds exactly the English keys, in order, with the same placeholders', () => {
  const english = Object.keys(I18N.en);
  assert.equal(english.length, 128);
  assert.deepEqual(Object.keys(LANG_NAMES), ['en', 'fr', 'es', 'de', 'ru']);
  assert.deepEqual(Object.keys(I18N).sort(), Object.keys(LANG_NAMES).sort());
  const holes = (text) => (text.match(/\{\w+(?=\}|, plural,)/g) || []).sort();
  for (const code of Object.keys(I18N)) {
    assert.deepEqual(Object.keys(I18N[code]), english, code + ' keys');
    for (const key of english) {
      assert.equal(typeof I18N[code][key], 'string', code + '.' + key);
      assert.deepEqual(holes(I18N[code][key]), holes(I18N.en[key]), code + '.' + key + ' placeholders');
    }
  }
});

test('a counted text has a form for every plural category of its language', () => {
  for (const code of Object.keys(I18N)) {
    const categories = new Intl.PluralRules(code).resolvedOptions().pluralCategories.sort();
    for (const [key, text] of Object.entries(I18N[code])) {
      const m = /\{\w+, plural,(.*)\}$/.exec(text);
      if (!m) continue;
      const named = Array.from(m[1].matchAll(/(\w+)\s*\{[^{}]*\}/g), (f) => f[1]).sort();
      assert.deepEqual(named, categories, code + '.' + key);
    }
  }
});

test('counts take the plural form of the language', () => {
  const cases = [
    ['en', 1, '+ 1 pack'], ['en', 2, '+ 2 packs'], ['en', 0, '+ 0 packs'],
    ['fr', 1, '+ 1 pack'], ['fr', 0, '+ 0 pack'], ['fr', 3, '+ 3 packs'],
    ['es', 1, '+ 1 paquete'], ['es', 4, '+ 4 paquetes'],
    ['de', 1, '+ 1 Paket'], ['de', 2, '+ 2 Pakete'],
    ['ru', 1, '+ 1 дополнение'], ['ru', 21, '+ 21 дополнение'], ['ru', 2, '+ 2 дополнения'],
    ['ru', 4, '+ 4 дополнения'], ['ru', 5, '+ 5 дополнений'], ['ru', 11, '+ 11 дополнений'],
    ['ru', 12, '+ 12 дополнений'], ['ru', 22, '+ 22 дополнения'],
  ];
  for (const [code, n, want] of cases) assert.equal(inLang(code, () => app.t('withPacks', { n })), want, code + ' ' + n);
  // Without a count the text stays as written.
  assert.equal(inLang('de', () => app.t('withPacks')), I18N.de.withPacks);
  assert.equal(inLang('de', () => app.t('withPacks', { n: '3' })), I18N.de.withPacks);
});

test('French puts a narrow no-break space before high punctuation and inside guillemets', () => {
  const bad = [];
  for (const [key, text] of Object.entries(I18N.fr)) {
    // Any space but U+202F before : ; ! ? » or after «, leaving addresses such as "C:\" alone.
    if (/[^\S\u202F][:;!?»]|«[^\S\u202F]|[^\s\u202F]»|«[^\s\u202F]/.test(text) || /\w[;!?]/.test(text)) bad.push(key);
  }
  assert.deepEqual(bad, []);
  const cases = [
    ['remaining', { left: '2 min 05' }, 'Temps restant\u202F: 2 min 05'],
    ['labelled', { label: 'Version installée', value: '1.1.0' }, 'Version installée\u202F: 1.1.0'],
    ['confirmRemovePack', { name: 'Port' }, 'Supprimer le pack «\u202FPort\u202F»\u202F? Ses lieux resteront fermés en jeu jusqu’à ce que vous le réinstalliez.'],
  ];
  for (const [key, vars, want] of cases) assert.equal(inLang('fr', () => app.t(key, vars)), want, key);
});
