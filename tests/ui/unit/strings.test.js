const test = require('node:test');
const assert = require('node:assert/strict');
const { app, I18N, LANG_NAMES } = require('../support/load-app.js');

function inLang(code, fn) {
  const before = app.lang;
  app.lang = code;
  try {
    return fn();
  } finally {
    app.lang = before;
  }
}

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
  assert.equal(english.length, 73);
  assert.deepEqual(Object.keys(LANG_NAMES), ['en', 'fr', 'es', 'de', 'ru']);
  assert.deepEqual(Object.keys(I18N).sort(), Object.keys(LANG_NAMES).sort());
  const holes = (text) => (text.match(/\{\w+\}/g) || []).sort();
  for (const code of Object.keys(I18N)) {
    assert.deepEqual(Object.keys(I18N[code]), english, code + ' keys');
    for (const key of english) {
      assert.equal(typeof I18N[code][key], 'string', code + '.' + key);
      assert.deepEqual(holes(I18N[code][key]), holes(I18N.en[key]), code + '.' + key + ' placeholders');
    }
  }
});
