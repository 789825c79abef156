const test = require('node:test');
const assert = require('node:assert/strict');
const { app } = require('../support/load-app.js');

test('newer compares dotted versions piece by piece', () => {
  const cases = [
    ['1.0.10', '1.0.9', true],
    ['1.0.9', '1.0.10', false],
    ['1.1', '1.1.0', false],
    ['1.1.1', '1.1', true],
    ['1.0.8-beta', '1.0.8', false],
    ['1.0.7+1', '1.0.7', true],
    ['1.0.7', '1.0.7', false],
    ['2', '1.99.99', true],
    ['x.1', '0.1', false],
    ['1.0.8', undefined, true],
    ['', '', false],
  ];
  for (const [a, b, want] of cases) assert.equal(app.newer(a, b), want, `${a} vs ${b}`);
});

const CHANNEL = {
  version: '1.2.0',
  manifest: 'manifests/game-1.2.0.json',
  size: 1000,
  packs: [
    { id: 'alpha', version: '3', manifest: 'manifests/alpha-3.json', size: 10, name: { en: 'Alpha', fr: 'Alphé' }, default: true },
    { id: 'beta', version: '1', manifest: 'manifests/beta-1.json', size: 20, name: {}, default: false },
    { id: 'gamma', version: '5', manifest: 'manifests/gamma-5.json', size: 0, name: { en: 'Gamma' }, default: true },
  ],
};

function status(over) {
  return Object.assign({ installed_version: null, wanted_packs: [], packs_chosen: false, installed_packs: {} }, over);
}

function withState(state, fn) {
  app.lang = state.lang || 'en';
  app.status = state.status;
  app.channel = state.channel === undefined ? CHANNEL : state.channel;
  app.preTicked = new Set(state.preTicked || []);
  return fn();
}

// The shared table (pack_rules.test.js) starts every case from a fresh boot;
// within one page session the boot's default ticks outlive the first install.
test('default ticks stay wanted for the session until the player chooses', () => {
  const installedAlpha = { installed_version: '1.2.0', installed_packs: { alpha: '3' } };
  const gamma = { item: 'gamma', manifest: 'manifests/gamma-5.json', label: 'Gamma', size: 0 };
  const state = { status: status(installedAlpha), preTicked: ['alpha', 'gamma'] };
  withState(state, () => {
    assert.equal(app.defaultTicks(), null, 'a pack is installed: the boot keeps the ticks it has');
    assert.deepEqual([...app.wantedPacks()].sort(), ['alpha', 'gamma']);
    assert.deepEqual(app.pendingSteps(), [gamma]);
  });
  const chosen = { status: status(Object.assign({ packs_chosen: true }, installedAlpha)), preTicked: ['alpha', 'gamma'] };
  withState(chosen, () => {
    assert.deepEqual([...app.wantedPacks()], ['alpha']);
    assert.deepEqual(app.pendingSteps(), []);
  });
});

test('pack labels follow the language, then English, then the id', () => {
  const steps = withState({ lang: 'fr', status: status({ installed_version: '1.2.0', wanted_packs: ['alpha', 'beta', 'gamma'] }) },
    () => app.pendingSteps());
  assert.deepEqual(steps.map((s) => s.label), ['Alphé', 'beta', 'Gamma']);
  app.lang = 'en';
});

test('an empty installed version is a first install that stopped half-way', () => {
  const cases = [
    [{ installed_version: '1.2.0' }, '1.2.0'],
    [{ installed_version: '' }, null],
    [{ installed_version: null }, null],
    [{}, null],
    [null, null],
  ];
  for (const [status, want] of cases) {
    app.status = status;
    assert.equal(app.installedVersion(), want, JSON.stringify(status));
  }
  app.status = null;
});
