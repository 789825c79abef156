const test = require('node:test');
const assert = require('node:assert/strict');
const { app, inLang } = require('../support/load-app.js');

test('fmtBytes', () => {
  const cases = [
    [0, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [1572864, '1.5 MB'],
    [1073741824, '1.00 GB'],
    [1.5 * 1024 ** 3, '1.50 GB'],
    [1024 ** 4, '1.00 TB'],
    [1024 ** 5, '1024.00 TB'],
    [undefined, ''],
    [null, ''],
    ['1024', ''],
    [NaN, ''],
  ];
  for (const [n, want] of cases) assert.equal(app.fmtBytes(n), want, String(n));
});

test('fmtTime', () => {
  const cases = [
    [0, ''],
    [-5, ''],
    [0.2, '1 s'],
    [59, '59 s'],
    [59.5, '60 s'],
    [60, '1 min 00'],
    [125, '2 min 05'],
    [3599.9, '59 min 59'],
    [3600, '1 h 00'],
    [7322, '2 h 02'],
    [NaN, ''],
    [Infinity, ''],
    [undefined, ''],
    ['60', ''],
  ];
  for (const [s, want] of cases) assert.equal(app.fmtTime(s), want, String(s));
});

test('esc escapes markup but not the apostrophe', () => {
  assert.equal(app.esc('<a href="x">Tom & Jerry\'s</a>'), '&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry\'s&lt;/a&gt;');
  assert.equal(app.esc(null), '');
  assert.equal(app.esc(42), '42');
});

test('sizes take the unit names of the language', () => {
  const cases = [
    ['en', 1.5 * 1024 ** 3, '1.50 GB'], ['en', 0, '0 B'],
    ['fr', 1.5 * 1024 ** 3, '1.50 Go'], ['fr', 1536, '2 Ko'], ['fr', 1048576, '1.0 Mo'], ['fr', 0, '0 o'],
    ['es', 1.5 * 1024 ** 3, '1.50 GB'],
    ['de', 1024 ** 4, '1.00 TB'],
    ['ru', 1.5 * 1024 ** 3, '1.50 ГБ'], ['ru', 500, '500 Б'], ['ru', 1048576, '1.0 МБ'],
  ];
  for (const [code, n, want] of cases) assert.equal(inLang(code, () => app.fmtBytes(n)), want, code + ' ' + n);
});

test('durations take the unit names of the language', () => {
  const cases = [
    ['en', 125, '2 min 05'], ['fr', 7322, '2 h 02'], ['de', 59.5, '60 s'],
    ['ru', 0.2, '1 с'], ['ru', 125, '2 мин 05'], ['ru', 7322, '2 ч 02'], ['ru', 0, ''],
  ];
  for (const [code, s, want] of cases) assert.equal(inLang(code, () => app.fmtTime(s)), want, code + ' ' + s);
});

test('the error line is short, and the whole text stays beside it', () => {
  const blob = 'https://127.0.0.1:8443/blobs/ab/' + 'ab'.repeat(32);
  const cases = [
    ['download_failed|data/maps/harbour.pak|request or response body error for url (' + blob + ')',
      'Something went wrong: Download failed for data/maps/harbour.pak (request or response body error). Click Resume to try again.',
      true],
    ['download_failed|data/a.pak|error sending request for url (' + blob + '): timed out',
      'Something went wrong: Download failed for data/a.pak (error sending request: timed out). Click Resume to try again.', true],
    ['download_failed|data/a.pak|HTTP 404 Not Found',
      'Something went wrong: Download failed for data/a.pak (HTTP 404 Not Found). Click Resume to try again.', false],
    ['unreachable|HTTP status server error (503 Service Unavailable) for url (https://u.example/channels/stable.json)',
      'Something went wrong: The update server cannot be reached (HTTP status server error (503 Service Unavailable)).', true],
    ['download_failed|data/a.pak|hash mismatch',
      'Something went wrong: Download failed for data/a.pak (hash mismatch). Click Resume to try again.', false],
    ['cannot_write_dir|D:\\Games|Access is denied. (os error 5)',
      'Something went wrong: Cannot write to D:\\Games (Access is denied. (os error 5)). Pick another install folder in Settings.', false],
    ['download_failed|data/a.pak|' + blob,
      'Something went wrong: Download failed for data/a.pak (' + blob + '). Click Resume to try again.', false],
    ['mystery|' + blob, 'Something went wrong: mystery|' + blob, false],
  ];
  for (const [error, line, hasFull] of cases) {
    const got = app.errorLine(error);
    assert.equal(got.line, line, error);
    assert.equal(got.full, hasFull ? 'Something went wrong: ' + app.errText(error) : '', error + ' full');
    if (hasFull) assert.ok(got.full.includes(blob.slice(8)) || got.full.includes('u.example'), error);
  }
});
