// The page's wanted packs and pending steps against the table of cases that
// the native player commands answer too (tests/main/pack_rules_test.cc).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { app } = require('../support/load-app.js');

const CASES = path.join(__dirname, '..', '..', 'cases', 'pack_rules.json');
const { cases } = JSON.parse(fs.readFileSync(CASES, 'utf8'));

// The page as a fresh boot leaves it: English, and the default ticks its boot sets.
function booted(c) {
  app.lang = 'en';
  app.status = c.status;
  app.channel = c.channel;
  app.preTicked = new Set();
  const ticks = app.defaultTicks();
  if (ticks) app.preTicked = ticks;
}

test('the table holds cases', () => {
  assert.ok(Array.isArray(cases) && cases.length > 0);
});

for (const c of cases) {
  test(c.name, () => {
    booted(c);
    assert.deepEqual([...app.wantedPacks()].sort(), c.wanted, 'wanted packs');
    assert.deepEqual(app.pendingSteps(), c.steps, 'pending steps');
  });
}
