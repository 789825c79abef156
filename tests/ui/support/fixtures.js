// Native answers that the browser tests start from.
const fs = require('node:fs');
const path = require('node:path');

// The launcher's version, written only in the project's CMakeLists.txt.
const LAUNCHER_VERSION = /\bproject\([^)]*\bVERSION\s+([0-9.]+)/.exec(
  fs.readFileSync(path.join(__dirname, '..', '..', '..', 'CMakeLists.txt'), 'utf8'))[1];

const GIB = 1024 ** 3;
const MIB = 1024 ** 2;

function status(over) {
  return Object.assign({
    install_dir: 'C:\\Games\\Quillmarsh',
    installed_version: null,
    launcher_version: LAUNCHER_VERSION,
    close_on_launch: false,
    channel: 'stable',
    free_space: 50 * GIB,
    installed_packs: {},
    wanted_packs: [],
    packs_chosen: false,
    download_limit: 0,
  }, over);
}

const PACKS = [
  {
    id: 'harbour', version: '2', manifest: 'manifests/harbour-2.json', size: 300 * MIB, default: true,
    name: { en: 'Harbour District', ru: 'Портовый квартал' },
    description: { en: 'The docks and the fish market.', ru: 'Доки и рыбный рынок.' },
  },
  {
    id: 'opera', version: '1', manifest: 'manifests/opera-1.json', size: 120 * MIB, default: true,
    name: { en: 'Opera House' }, description: { en: 'Three stages and a bar.' },
  },
  {
    id: 'casino', version: '4', manifest: 'manifests/casino-4.json', size: 80 * MIB, default: false,
    name: { en: 'Casino' }, description: {},
  },
];

function channel(over) {
  return Object.assign({
    version: '1.2.0',
    manifest: 'manifests/game-1.2.0.json',
    size: 12 * GIB,
    notes: [
      {
        version: '1.2.0', date: '2024-05-02', title: 'Night markets',
        items: ['Markets open after dark', 'Lanterns can be carried'],
        i18n: { ru: { title: 'Ночные рынки', items: ['Рынки открыты ночью'] } },
      },
      { version: '1.1.0', date: '2024-03-14', title: '', items: ['Faster loading'] },
    ],
    launcher: { version: LAUNCHER_VERSION, url: 'launcher/QuillmarshLauncher.exe', sha256: 'ab'.repeat(32) },
    message: null,
    links: {},
    packs: [],
  }, over);
}

// The answers of a healthy start; over replaces whole entries.
function answers(over) {
  return Object.assign({
    vc_runtime_ok: { value: true },
    gpu_names: { value: ['Radeon RX 6600'] },
    get_status: { value: status() },
    fetch_channel: { value: channel() },
  }, over);
}

module.exports = { GIB, MIB, LAUNCHER_VERSION, status, channel, answers, PACKS };
