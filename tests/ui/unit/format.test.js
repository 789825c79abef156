const test = require('node:test');
const assert = require('node:assert/strict');
const { app } = require('../support/load-app.js');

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
