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

test('sizes take the unit names and the decimal sign of the language', () => {
  const cases = [
    ['en', 1.5 * 1024 ** 3, '1.50 GB'], ['en', 0, '0 B'], ['en', 1024 ** 5, '1024.00 TB'],
    ['fr', 1.5 * 1024 ** 3, '1,50 Go'], ['fr', 1536, '2 Ko'], ['fr', 1048576, '1,0 Mo'], ['fr', 0, '0 o'],
    ['es', 1.5 * 1024 ** 3, '1,50 GB'],
    ['de', 1024 ** 4, '1,00 TB'], ['de', 1023, '1023 B'],
    ['ru', 1.5 * 1024 ** 3, '1,50 ГБ'], ['ru', 500, '500 Б'], ['ru', 1048576, '1,0 МБ'],
  ];
  for (const [code, n, want] of cases) assert.equal(inLang(code, () => app.fmtBytes(n)), want, code + ' ' + n);
});

test('sizes read side by side share one unit, the largest one\'s', () => {
  const MB = 1024 ** 2;
  const cases = [
    ['en', () => app.fmtBytesAlike([1.6 * 1024 ** 3, 12 * MB]), ['1.60 GB', '0.01 GB']],
    ['en', () => app.fmtBytesAlike([256 * MB, 1024 ** 3]), ['0.25 GB', '1.00 GB']],
    ['en', () => app.fmtBytesAlike([0, 0]), ['0 B', '0 B']],
    ['en', () => app.fmtSizeOf(14.4 * MB, 24.4 * MB), '14.4 of 24.4 MB'],
    ['fr', () => app.fmtSizeOf(500 * 1024, 24.4 * MB), '0,5 sur 24,4 Mo'],
    ['de', () => app.fmtPercent(37.5, 1), '37,5 %'],
  ];
  for (const [code, fn, want] of cases) assert.deepEqual(inLang(code, fn), want, code + ' ' + fn);
});

test('published dates follow the language; other texts stay as they came', () => {
  const cases = [
    ['en', '2024-05-02', 'May 2, 2024'],
    ['fr', '2024-05-02', '2 mai 2024'],
    ['de', '2024-05-02', '02.05.2024'],
    ['en', '2024-02-30', '2024-02-30'],
    ['en', 'spring 2024', 'spring 2024'],
    ['en', undefined, ''],
  ];
  for (const [code, date, want] of cases) assert.equal(inLang(code, () => app.fmtDate(date)), want, code + ' ' + date);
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
    ['cannot_write_dir|/srv/games|Read-only file system (os error 30)',
      'Something went wrong: Cannot write to /srv/games (the drive is read-only). Pick another install folder in Settings.', true],
    ['Permission denied (os error 13)', 'Something went wrong: permission denied', true],
    ['Broken pipe (os error 32)', 'Something went wrong: Broken pipe (os error 32)', false],
    ['download_failed|data/a.pak|' + blob,
      'Something went wrong: Download failed for data/a.pak (' + blob + '). Click Resume to try again.', false],
    ['mystery|' + blob, 'Something went wrong: mystery|' + blob, false],
  ];
  for (const [error, line, hasFull] of cases) {
    const got = app.errorLine(error);
    assert.equal(got.line, line, error);
    assert.equal(got.full, hasFull ? 'Something went wrong: ' + app.errText(error) : '', error + ' full');
    if (hasFull) assert.ok(got.full.includes(blob.slice(8)) || got.full.includes('u.example') || got.full.includes('(os error'), error);
  }
});

test('failures are told in the player\'s words, with the next step', () => {
  const cases = [
    // error, whether the engine had been retrying, the line, the next step
    ['disk_space|0.6|0.0', false,
      'Not enough space on the drive of /g/Q: 572.2 MB more is needed. The download takes 60.2 MB and 512.0 MB is kept free ' +
      'as a safety margin; 0.0 MB is free.', 'changeFolder'],
    ['file_failed|Data/a.pak|No space left on device (os error 28)', false,
      'The drive of /g/Q filled up while Data/a.pak was written. What was downloaded is kept: free up space or choose ' +
      'another folder, then Resume.', 'changeFolder'],
    ['Disk quota exceeded (os error 122)', false,
      'The drive of /g/Q is full. Free up space or choose another folder, then Resume.', 'changeFolder'],
    ['download_failed|a.pak|Permission denied (os error 13)', false,
      'Something went wrong: Download failed for a.pak (permission denied). Click Resume to try again.', 'changeFolder'],
    ['record_unreadable|/g/Q/.quillmarsh/state.json|Input/output error (os error 5)', false,
      'Something went wrong: The install record /g/Q/.quillmarsh/state.json cannot be read (the drive could not be read ' +
      'or written). Nothing will be installed, repaired or removed until it can. Delete it, then install again: the files ' +
      'already in place are checked and kept.', null],
    ['unreachable|dns error', false, 'The update server stopped answering. What was downloaded is kept: check the connection, then Retry.', 'retry'],
    ['download_failed|a.pak|operation timed out', false, 'The update server stopped answering. What was downloaded is kept: check the connection, then Retry.', 'retry'],
    ['download_failed|a.pak|HTTP 502 Bad Gateway', true, 'The update server stopped answering. What was downloaded is kept: check the connection, then Retry.', 'retry'],
    ['download_failed|a.pak|hash mismatch', false, 'Something went wrong: Download failed for a.pak (hash mismatch). Click Resume to try again.', null],
    ['busy', false, 'Something went wrong: An installation is already running.', null],
  ];
  const before = app.status;
  app.status = { install_dir: '/g/Q', free_space: null };
  try {
    for (const [error, lost, line, action] of cases) {
      const got = inLang('en', () => app.describe(error, lost));
      assert.deepEqual({ line: got.line, action: got.action }, { line, action }, error);
    }
  } finally {
    app.status = before;
  }
});
