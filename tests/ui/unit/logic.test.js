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
    { id: 'gamma', version: '5', manifest: 'manifests/gamma-5.json', name: { en: 'Gamma' }, default: true },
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

const GAME = { item: '', manifest: 'manifests/game-1.2.0.json', label: 'Quillmarsh', size: 1000 };
const ALPHA = { item: 'alpha', manifest: 'manifests/alpha-3.json', label: 'Alpha', size: 10 };
const BETA = { item: 'beta', manifest: 'manifests/beta-1.json', label: 'beta', size: 20 };
const GAMMA = { item: 'gamma', manifest: 'manifests/gamma-5.json', label: 'Gamma', size: undefined };

test('wantedPacks joins defaults (until chosen), the wanted list and every installed pack', () => {
  const cases = [
    [{ status: status(), preTicked: ['alpha'] }, ['alpha']],
    [{ status: status({ packs_chosen: true, wanted_packs: ['beta'] }), preTicked: ['alpha'] }, ['beta']],
    [{ status: status({ wanted_packs: ['beta'], installed_packs: { old: '1' } }), preTicked: ['alpha'] }, ['alpha', 'beta', 'old']],
    [{ status: status({ packs_chosen: true, installed_packs: { gamma: '4' } }) }, ['gamma']],
  ];
  for (const [state, want] of cases) {
    assert.deepEqual([...withState(state, () => app.wantedPacks())].sort(), want.sort(), JSON.stringify(state));
  }
});

test('pendingSteps puts the game first, then wanted packs that are missing or outdated, in channel order', () => {
  const cases = [
    ['no channel', { status: status(), channel: null }, []],
    ['nothing published', { status: status(), channel: Object.assign({}, CHANNEL, { version: '' }) }, []],
    ['fresh install', { status: status() }, [GAME]],
    ['fresh install with defaults', { status: status(), preTicked: ['gamma', 'alpha'] }, [GAME, ALPHA, GAMMA]],
    ['defaults no longer count once chosen', { status: status({ packs_chosen: true }), preTicked: ['alpha'] }, [GAME]],
    ['game outdated, pack outdated, pack current', {
      status: status({ installed_version: '1.1.0', packs_chosen: true, installed_packs: { gamma: '4', alpha: '3' } }),
    }, [GAME, GAMMA]],
    ['only packs pending', {
      status: status({ installed_version: '1.2.0', packs_chosen: true, wanted_packs: ['beta', 'ghost'], installed_packs: { alpha: '3' } }),
    }, [BETA]],
    ['up to date', { status: status({ installed_version: '1.2.0', installed_packs: { alpha: '3' } }) }, []],
  ];
  for (const [name, state, want] of cases) assert.deepEqual(withState(state, () => app.pendingSteps()), want, name);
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
