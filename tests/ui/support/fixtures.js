// Native answers that the browser tests start from.
const GIB = 1024 ** 3;
const MIB = 1024 ** 2;

function status(over) {
  return Object.assign({
    install_dir: 'C:\\Games\\Quillmarsh',
    installed_version: null,
    launcher_version: '1.0.7',
    close_on_launch: false,
    channel: 'stable',
    free_space: 50 * GIB,
    installed_packs: {},
    wanted_packs: [],
    packs_chosen: false,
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
    launcher: { version: '1.0.7', url: 'launcher/QuillmarshLauncher.exe', sha256: 'ab'.repeat(32) },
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

module.exports = { GIB, MIB, status, channel, answers, PACKS };
