/* Launcher screen logic. The native side is reached only through
   window.quillmarshShell (see bridge.d.ts); every text goes through t(). */
'use strict';

const LANG_KEY = 'tidewell-launcher-lang';
const DEFAULT_LINKS = {
  site: 'https://quillmarsh.game/',
  discord: 'https://discord.gg/quillmarsh',
};
const GAME_LABEL = 'Quillmarsh';
const DIALOG_TITLE = 'Quillmarsh';

const ICONS = {
  play: '<path d="M7 4.5v15l12-7.5Z" fill="currentColor"/>',
  download: '<path d="M12 3v12m0 0 5-5m-5 5-5-5M4 20h16" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/>',
  retry: '<path d="M20 12a8 8 0 1 1-2.3-5.7M20 4v5h-5" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/>',
};

// Taken once at load: the shell puts it in place before any page script runs.
const shell = typeof window !== 'undefined' ? window.quillmarshShell : undefined;

let lang = 'en';
let status = null;
let channel = null;
let offline = false;
let syncing = false;
let interrupted = false;
let lastError = null;
let gpus = [];
let vcOk = null;
let preTicked = new Set();
let mainAction = null;
let launching = false;     // from a Play click until launch_game answers
let reconnecting = false;  // the offline screen is trying the server again
let overlayKey = null;     // text key of the overlay, redrawn on a language change
let pausing = false;       // Pause clicked, the running step not yet stopped
let lostServer = false;    // lastError came after the engine had been retrying the server
let kept = null;           // {done, total} of the download a pause stopped
let bannerAction = null;   // the banner button's action name
let checkingAgain = false; // the open window fetches the channel again
let lastCheck = 0;         // when the channel was last fetched, ms since 1970
let closeAsked = false;    // the close question is on screen
// What each pending step really downloads, as the engine measured it, by
// step and what is installed now; null where the measure failed.
const measured = new Map();
let measuring = false;
// The running sync as the screen shows it: its steps, the step under way
// and the last progress record, so that a language change can redraw it.
let sync = null;
let statsParts = []; // the progress statistics, before they are fitted
let phaseParts = null; // the progress phase, whole and as the percent alone

// Main-button title sizes in px: it shrinks to fit one line, down to the floor.
const TITLE_SIZE = 22;
const TITLE_FLOOR = 15;

function hasOwn(obj, key) {
  return obj !== null && typeof obj === 'object' && Object.prototype.hasOwnProperty.call(obj, key);
}

function strings() {
  return typeof I18N !== 'undefined' && I18N ? I18N : {};
}

function langNames() {
  return typeof LANG_NAMES !== 'undefined' && LANG_NAMES ? LANG_NAMES : { en: 'English' };
}

// ---- strings ----

// "{n, plural, one {# pack} other {# packs}}" becomes the form of n's plural
// category under the rules of the text's language, "#" standing for n; without
// a number for n the text stays as written.
function plurals(text, code, values) {
  return text.replace(/\{(\w+), plural,((?:\s*\w+\s*\{[^{}]*\})+)\s*\}/g, (whole, name, body) => {
    const n = hasOwn(values, name) ? values[name] : undefined;
    if (typeof n !== 'number' || !Number.isFinite(n)) return whole;
    const forms = {};
    body.replace(/(\w+)\s*\{([^{}]*)\}/g, (m, category, form) => {
      forms[category] = form;
      return m;
    });
    let category = 'other';
    try {
      category = new Intl.PluralRules(code).select(n);
    } catch (e) {
      // Unknown rules: the general form.
    }
    const form = hasOwn(forms, category) ? forms[category] : forms.other;
    return form === undefined ? whole : form.replace(/#/g, String(n));
  });
}

function t(key, vars) {
  const all = strings();
  const mine = all[lang];
  const values = vars || {};
  let text;
  if (hasOwn(mine, key) && typeof mine[key] === 'string') text = plurals(mine[key], lang, values);
  else if (hasOwn(all.en, key) && typeof all.en[key] === 'string') text = plurals(all.en[key], 'en', values);
  else text = String(key);
  return text.replace(/\{(\w+)\}/g, (whole, word) => {
    if (!hasOwn(values, word) || values[word] === undefined || values[word] === null) return whole;
    return String(values[word]);
  });
}

function errText(error, brief) {
  const text = String(error);
  const parts = text.split('|');
  const key = 'err_' + parts[0];
  if (!hasOwn(strings().en, key)) return brief ? osCause(text) : text;
  return t(key).replace(/\{(\d)\}/g, (whole, digit) => {
    const arg = parts[1 + Number(digit)];
    if (arg === undefined) return '';
    return brief ? osCause(briefReason(arg)) : arg;
  });
}

// The number of an operating-system failure text, "… (os error 28)".
function osErrno(text) {
  const m = /\(os error (\d+)\)\s*$/.exec(String(text));
  return m ? Number(m[1]) : null;
}

// An operating-system text in the player's language, when it has one there;
// the text itself stays in the banner's tooltip.
function osCause(text) {
  const errno = osErrno(text);
  return errno !== null && hasOwn(strings().en, 'os_' + errno) ? t('os_' + errno) : text;
}

// The network client names the address it failed on, often a content
// address of 64 hex digits; the player needs the cause, not the address.
function briefReason(reason) {
  const short = reason
    .replace(/\s*\bfor url \([^()]*\)/g, '')
    .replace(/\s*\(\s*https?:\/\/[^\s()]*\s*\)/g, '')
    .replace(/\s*\bhttps?:\/\/[^\s()]*/g, '')
    .trim();
  return short === '' ? reason : short;
}

// What the player reads of an error, and the whole text when that is longer.
function errorLine(error) {
  const line = t('labelled', { label: t('errorTitle'), value: errText(error, true) });
  const full = t('labelled', { label: t('errorTitle'), value: errText(error) });
  return { line, full: full === line ? '' : full };
}

const SAFETY_MARGIN = 512 * 1024 * 1024; // the engine keeps this much free beyond the download
const NO_ROOM = new Set([28, 122]);       // ENOSPC, EDQUOT
const NOT_WRITABLE = new Set([1, 13, 30]); // EPERM, EACCES, EROFS
const FOLDER_ERRORS = new Set(['download_failed', 'file_failed', 'file_locked']); // writing into the install folder
const NETWORK_REASON = /error sending request|timed? ?out|connect|reset by peer|broken pipe|unexpected eof|dns|closed|body error/i;

function installDir() {
  return status && status.install_dir ? String(status.install_dir) : '';
}

// "Not enough room" with every figure in one unit and the margin named.
function noRoomText(need, free) {
  const [missing, size, margin, freeText] = fmtBytesAlike([need - free, Math.max(0, need - SAFETY_MARGIN), SAFETY_MARGIN, free]);
  return t('noRoom', { dir: installDir(), missing, size, margin, free: freeText });
}

// A failure as the banner says it: a sentence for what happened, the next
// step as a button (changeFolder, retry or none), the raw text in the tooltip.
function describe(error, serverLost) {
  const text = String(error);
  const parts = text.split('|');
  const code = parts[0];
  const errno = osErrno(text);
  const raw = errorLine(text);
  if (code === 'disk_space' && parts.length >= 3) {
    const need = Number(parts[1]) * 1e9;
    // The status read after the failure says the free space more exactly
    // than one decimal of GB, when it tells of the same drive.
    const said = Number(parts[2]) * 1e9;
    const now = status && typeof status.free_space === 'number' ? status.free_space : null;
    const free = now !== null && Math.abs(now - said) <= 0.05e9 ? now : said;
    if (Number.isFinite(need) && Number.isFinite(free)) return { line: noRoomText(need, free), tip: text, action: 'changeFolder' };
  }
  if (NO_ROOM.has(errno)) {
    const file = parts.length >= 3 ? parts[1] : '';
    return { line: t(file ? 'diskFilled' : 'diskFull', { dir: installDir(), file }), tip: text, action: 'changeFolder' };
  }
  const network = code === 'unreachable' || (code === 'download_failed' && errno === null);
  if (network && (serverLost || code === 'unreachable' || NETWORK_REASON.test(parts.slice(2).join('|')))) {
    return { line: t('serverStopped'), tip: text, action: 'retry' };
  }
  const action = code === 'cannot_write_dir' || (NOT_WRITABLE.has(errno) && FOLDER_ERRORS.has(code)) ? 'changeFolder' : null;
  return { line: raw.line, tip: raw.full, action };
}

// ---- formatting ----

function esc(value) {
  return String(value === undefined || value === null ? '' : value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

function byteUnits() {
  const units = t('unitsBytes').split(' ');
  return units.length === 5 ? units : ['B', 'KB', 'MB', 'GB', 'TB'];
}

const formats = new Map();

// A number in the screen's language, with exactly that many decimals.
function fmtNumber(value, decimals = 0, grouping = true) {
  const key = lang + '|' + decimals + '|' + grouping;
  let format = formats.get(key);
  if (!format) {
    try {
      format = new Intl.NumberFormat(lang, { minimumFractionDigits: decimals, maximumFractionDigits: decimals, useGrouping: grouping });
    } catch (e) {
      format = { format: (v) => v.toFixed(decimals) };
    }
    formats.set(key, format);
  }
  return format.format(value);
}

// The unit fmtBytes would pick for n.
function byteUnit(n) {
  let unit = 0;
  for (let value = n; value >= 1024 && unit < 4; value /= 1024) unit++;
  return unit;
}

// n in the given unit, without the unit's name. Sizes are at most four
// digits before the point, so they go without grouping.
function bytesIn(n, unit) {
  const decimals = unit < 2 ? 0 : unit === 2 ? 1 : 2;
  const scale = 10 ** decimals;
  return fmtNumber(Math.round((n / 1024 ** unit) * scale) / scale, decimals, false);
}

function fmtBytes(n) {
  if (typeof n !== 'number' || !Number.isFinite(n)) return '';
  const unit = n === 0 ? 0 : byteUnit(n);
  return bytesIn(n, unit) + ' ' + byteUnits()[unit];
}

// Sizes read side by side, all in the unit of the largest, so that
// "0.6 GB" never stands beside "12 MB".
function fmtBytesAlike(values) {
  const unit = byteUnit(Math.max(0, ...values.map(num)));
  return values.map((n) => bytesIn(num(n), unit) + ' ' + byteUnits()[unit]);
}

// "14.4 of 24.4 MB": the first size without its unit, which is the second's.
function fmtSizeOf(done, total) {
  const unit = byteUnit(Math.max(num(done), num(total)));
  return t('sizeOf', { done: bytesIn(num(done), unit), total: bytesIn(num(total), unit) + ' ' + byteUnits()[unit] });
}

function fmtPercent(value, decimals) {
  return fmtNumber(value, decimals, false) + ' %';
}

// A published date "2024-05-02" in the screen's language; any other text as it came.
function fmtDate(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(typeof text === 'string' ? text : '');
  if (!m) return text === undefined || text === null ? '' : String(text);
  const when = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
  if (when.getUTCMonth() !== Number(m[2]) - 1 || when.getUTCDate() !== Number(m[3])) return text;
  try {
    return new Intl.DateTimeFormat(lang, { dateStyle: 'medium', timeZone: 'UTC' }).format(when);
  } catch (e) {
    return text;
  }
}

function pad2(n) {
  return n < 10 ? '0' + n : String(n);
}

function fmtTime(s) {
  if (typeof s !== 'number' || !Number.isFinite(s) || s <= 0) return '';
  let units = t('unitsTime').split(' ');
  if (units.length !== 3) units = ['s', 'min', 'h'];
  const [sec, min, hour] = units;
  if (s < 60) return Math.ceil(s) + ' ' + sec;
  if (s < 3600) return Math.floor(s / 60) + ' ' + min + ' ' + pad2(Math.floor(s % 60));
  return fmtNumber(Math.floor(s / 3600)) + ' ' + hour + ' ' + pad2(Math.floor((s % 3600) / 60));
}

function num(v) {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

// ---- versions, packs and steps ----

function newer(a, b) {
  const pieces = (v) => String(v === undefined || v === null ? '' : v)
    .split(/[.\-+]/)
    .map((p) => (/^\d+$/.test(p) ? Number(p) : 0));
  const pa = pieces(a);
  const pb = pieces(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = i < pa.length ? pa[i] : 0;
    const y = i < pb.length ? pb[i] : 0;
    if (x !== y) return x > y;
  }
  return false;
}

function localized(map) {
  if (hasOwn(map, lang) && typeof map[lang] === 'string' && map[lang] !== '') return map[lang];
  if (hasOwn(map, 'en') && typeof map.en === 'string' && map.en !== '') return map.en;
  return null;
}

function packName(pack) {
  const name = localized(pack && pack.name);
  return name === null ? String(pack && pack.id !== undefined ? pack.id : '') : name;
}

function packDesc(pack) {
  const desc = localized(pack && pack.description);
  return desc === null ? '' : desc;
}

function channelPacks() {
  return channel && Array.isArray(channel.packs) ? channel.packs : [];
}

function installedPacks() {
  return status && status.installed_packs && typeof status.installed_packs === 'object' ? status.installed_packs : {};
}

// A record with an empty version is what a first install that stopped half-way
// leaves behind: the game is not installed yet.
function installedVersion() {
  const v = status ? status.installed_version : null;
  return typeof v === 'string' && v !== '' ? v : null;
}

// The server's default packs, for a player who has neither chosen nor installed
// a pack; null leaves the ticks as they were. Not saved as the player's choice,
// so a later release can still add a default pack.
function defaultTicks() {
  const packs = channelPacks();
  if (!packs.length || !status || status.packs_chosen || Object.keys(installedPacks()).length) return null;
  return new Set(packs.filter((p) => p.default === true).map((p) => p.id));
}

function wantedPacks() {
  const wanted = new Set();
  if (!(status && status.packs_chosen)) preTicked.forEach((id) => wanted.add(id));
  if (status && Array.isArray(status.wanted_packs)) status.wanted_packs.forEach((id) => wanted.add(id));
  Object.keys(installedPacks()).forEach((id) => wanted.add(id));
  return wanted;
}

function pendingSteps() {
  if (!channel || !channel.version) return [];
  const steps = [];
  if (installedVersion() !== channel.version) {
    steps.push({ item: '', manifest: channel.manifest, label: GAME_LABEL, size: channel.size });
  }
  const wanted = wantedPacks();
  const installed = installedPacks();
  for (const pack of channelPacks()) {
    if (!wanted.has(pack.id)) continue;
    const have = hasOwn(installed, pack.id) ? installed[pack.id] : undefined;
    if (have !== pack.version) {
      steps.push({ item: pack.id, manifest: pack.manifest, label: packName(pack), size: pack.size });
    }
  }
  return steps;
}

function measureKey(step) {
  const have = step.item === '' ? installedVersion() : installedPacks()[step.item];
  return [step.item, step.manifest, have, status && status.install_dir].join('|');
}

function stepSize(step) {
  const bytes = measured.get(measureKey(step));
  return typeof bytes === 'number' ? bytes : num(step.size);
}

function totalSize(steps) {
  return steps.reduce((sum, step) => sum + stepSize(step), 0);
}

function allMeasured(steps) {
  return steps.every((step) => typeof measured.get(measureKey(step)) === 'number');
}

// The channel gives whole builds; an update fetches what changed, in
// compressed chunks where the server has them. The engine tells that size
// after a look at the disk, which the screen does not wait for.
async function measureSteps() {
  if (measuring || syncing || !status || installedVersion() === null) return;
  const steps = pendingSteps().filter((step) => !measured.has(measureKey(step)));
  if (!steps.length) return;
  measuring = true;
  try {
    for (const step of steps) {
      if (syncing) break;
      const key = measureKey(step);
      let bytes = null;
      try {
        const r = await invoke('update_size', { item: step.item, manifest: step.manifest });
        if (r && typeof r.download === 'number') bytes = r.download;
      } catch (e) {
        // The channel's size stays; the sync itself says what is wrong.
      }
      measured.set(key, bytes);
    }
  } finally {
    measuring = false;
  }
  render();
}

// ---- page ----

function $(id) {
  return document.getElementById(id);
}

function invoke(command, args) {
  if (!shell) return Promise.reject('quillmarshShell is missing');
  try {
    return Promise.resolve(shell.invoke(command, args || {}));
  } catch (e) {
    return Promise.reject(String(e));
  }
}

async function refreshStatus() {
  try {
    status = await invoke('get_status');
  } catch (e) {
    // Not expected; keep the last picture and say why it may be stale.
    lastError = String(e);
  }
}

function applyStaticText() {
  document.documentElement.lang = lang;
  document.querySelectorAll('[data-i18n]').forEach((el) => {
    el.textContent = t(el.getAttribute('data-i18n'));
  });
  document.querySelectorAll('[data-i18n-title]').forEach((el) => {
    el.title = t(el.getAttribute('data-i18n-title'));
  });
  $('lang-code').textContent = lang.toUpperCase();
  const names = langNames();
  $('lang-menu').innerHTML = Object.keys(names).map((code) =>
    '<button type="button" class="lang__item' + (code === lang ? ' lang__item--on' : '') +
    '" data-lang="' + esc(code) + '">' + esc(names[code]) +
    '<small>' + esc(code.toUpperCase()) + '</small></button>').join('');
  if (overlayKey) $('overlay-text').textContent = t(overlayKey);
  chromeTips();
}

function setLang(code) {
  lang = code;
  try {
    localStorage.setItem(LANG_KEY, code);
  } catch (e) {
    // Storage may be unavailable; the choice then lasts for this page only.
  }
  applyStaticText();
  if (drawerOpen()) $('set-free').textContent = freeSpaceText();
  drawerChecks();
  renderNotes();
  render();
}

// The next steps a banner can offer: text key and what the button does.
const BANNER_ACTIONS = {
  changeFolder: { key: 'changeFolder', run: () => changeInstallDir() },
};

function setBanner(text, isError, full, action) {
  const banner = $('banner');
  $('banner-text').textContent = text || '';
  banner.hidden = !text;
  banner.classList.toggle('banner--error', !!text && !!isError);
  if (full) banner.title = full;
  else banner.removeAttribute('title');
  const offer = text && action && hasOwn(BANNER_ACTIONS, action) ? action : null;
  const button = $('banner-action');
  bannerAction = offer;
  button.hidden = !offer;
  if (offer) {
    button.textContent = t(BANNER_ACTIONS[offer].key);
    button.disabled = syncing || launching;
  }
}

// The banner when nothing is wrong: the channel's message.
function calmBanner() {
  setBanner(channel && channel.message ? String(channel.message) : '', false);
}

function setMainButton(title, sub, enabled = true, icon = 'play', action = null, dir = null) {
  setMainTitle(title);
  setMainSub(sub || '', dir);
  $('btn-main').disabled = !enabled;
  $('btn-main-icon').innerHTML = ICONS[icon] || ICONS.play;
  mainAction = action;
}

function overflows(el) {
  return el.scrollWidth > el.clientWidth + 0.5;
}

function setMainTitle(title) {
  const el = $('btn-main-title');
  if (el.textContent !== title) el.textContent = title;
  fitTitle();
}

// One line in every language: the title shrinks step by step to the floor.
function fitTitle() {
  const el = $('btn-main-title');
  let size = TITLE_SIZE;
  el.style.fontSize = '';
  while (overflows(el) && size > TITLE_FLOOR) {
    size -= 1;
    el.style.fontSize = size + 'px';
  }
}

// One line: a folder named in the line is shortened from the middle, any
// other text is cut at its end; the whole text stays in the tooltip.
function setMainSub(text, dir) {
  const el = $('btn-main-sub');
  el.dataset.full = text;
  el.dataset.dir = dir || '';
  fitSub();
}

function fitSub() {
  const el = $('btn-main-sub');
  const text = el.dataset.full || '';
  const dir = el.dataset.dir || '';
  el.textContent = text;
  const at = dir ? text.lastIndexOf(dir) : -1;
  if (at >= 0 && overflows(el)) {
    const shown = (keep) => text.slice(0, at) + middleCut(dir, keep) + text.slice(at + dir.length);
    let lo = 0;
    let hi = dir.length - 1;
    while (lo < hi) {
      const mid = Math.ceil((lo + hi) / 2);
      el.textContent = shown(mid);
      if (overflows(el)) hi = mid - 1;
      else lo = mid;
    }
    el.textContent = shown(lo);
    // The rest of the line alone is too long: one cut at its end, not two.
    if (overflows(el)) el.textContent = text;
  }
  const tip = dir || (overflows(el) ? text : '');
  if (tip) el.title = tip;
  else el.removeAttribute('title');
}

// keep characters of text around one ellipsis, a little more of the end,
// where the folder's own name is.
function middleCut(text, keep) {
  if (keep >= text.length) return text;
  const head = Math.floor(keep * 0.4);
  return text.slice(0, head) + '\u2026' + text.slice(text.length - (keep - head));
}

function fitMainButton() {
  fitTitle();
  fitSub();
  if (syncing) fitStats();
}

function setCard(label, value, sub) {
  $('status-label').textContent = label;
  $('status-value').textContent = value;
  $('status-sub').textContent = sub;
}

function playButton() {
  setMainButton(t('play'), t('playSub'), true, 'play', play);
}

function freeSpaceText() {
  return status && status.free_space !== undefined && status.free_space !== null
    ? t('freeSpace', { free: fmtBytes(status.free_space) }) : '';
}

function resumeButton() {
  setMainButton(t('resume'), t('resumeSub'), true, 'download', () => startSync(false));
}

// What a paused download has on disk and what is left: "Paused · 59 %".
function renderKept() {
  const percent = kept.total > 0 ? Math.min(100, (kept.done / kept.total) * 100) : 0;
  $('progress').hidden = false;
  $('progress-fill').style.width = percent + '%';
  phaseParts = { whole: t('paused') + ' \u00b7 ' + fmtPercent(Math.floor(percent), 0), short: fmtPercent(Math.floor(percent), 0) };
  statsParts = [fmtSizeOf(kept.done, kept.total)];
  fitStats();
  showHost(null, null);
}

// The room the pending downloads lack on the install folder's drive, from
// the sizes the channel gives: a first install of the game or of a pack
// fetches it whole; an update fetches an unknown part, counted as none.
// The engine keeps a margin free in every case. A download that resumes
// has an unknown part on disk already, so no figure is claimed for it.
function spaceShortfall() {
  if (!channel || !status || typeof status.free_space !== 'number') return null;
  if (interrupted || status.installed_version === '') return null;
  const steps = pendingSteps();
  if (!steps.length) return null;
  const installed = installedPacks();
  const fresh = (step) => (step.item === '' ? installedVersion() === null : !hasOwn(installed, step.item));
  const need = steps.reduce((sum, step) => sum + (fresh(step) ? num(step.size) : 0), 0) + SAFETY_MARGIN;
  return need > status.free_space ? { need, free: status.free_space } : null;
}

function renderFooter() {
  const parts = [];
  const installed = installedVersion();
  if (installed !== null) parts.push(t('game') + ' ' + installed);
  parts.push(t('launcher') + ' ' + (status && status.launcher_version ? status.launcher_version : ''));
  if (gpus.length) parts.push('GPU ' + gpus.join(' + '));
  // Only a missing runtime tells the player something.
  if (vcOk === false) parts.push('VC++ ' + t('vcMissing'));
  if (status && status.channel && status.channel !== 'stable') parts.push(t('channel') + ' ' + status.channel);
  $('footer-versions').textContent = parts.join('  \u00b7  ');
}

function render() {
  $('btn-play-anyway').hidden = true;
  $('btn-play-anyway').disabled = launching;
  $('btn-retry').hidden = true;
  $('btn-cancel').hidden = !syncing;
  $('progress').hidden = !syncing;
  renderFooter();
  // A running sync owns the action card; it is redrawn from the sync's own
  // state, so a language change reaches it at once.
  if (syncing) {
    renderSync();
    renderPacks();
    return;
  }

  const installed = installedVersion();
  const short = spaceShortfall();
  let retryOffer = false;
  if (lastError) {
    const error = describe(lastError, lostServer);
    // A lost server is tried again by the main button itself.
    retryOffer = error.action === 'retry';
    setBanner(error.line, true, error.tip, retryOffer ? null : error.action);
  } else if (status && typeof status.settings_error === 'string') {
    const error = errorLine(status.settings_error);
    setBanner(error.line, true, error.full);
  } else if (status && typeof status.record_error === 'string') {
    const error = errorLine(status.record_error);
    setBanner(error.line, true, error.full);
  } else if (offline) setBanner(t('offline') + (installed !== null ? ' ' + t('offlinePlay') : ''), true);
  else if (status && typeof status.refused_install_dir === 'string') {
    setBanner(t('installDirRefused', { dir: status.refused_install_dir }), false);
  } else if (short) setBanner(noRoomText(short.need, short.free), true, '', 'changeFolder');
  else calmBanner();

  if (!status) return;

  if (offline && !channel) {
    if (installed !== null) {
      setCard(t('installed'), installed, '');
      playButton();
      // Play stays; the server can be tried again beside it.
      const retry = $('btn-retry');
      retry.hidden = false;
      retry.disabled = reconnecting;
      retry.textContent = reconnecting ? t('checking') : t('retryServer');
    } else {
      setCard(t('notInstalled'), GAME_LABEL, '');
      setMainButton(t('retry'), '', true, 'retry', boot);
    }
  } else if (!channel) {
    // A slow server never keeps an installed game from starting.
    if (installed !== null) {
      setCard(t('installed'), installed, t('checking'));
      playButton();
    } else {
      setCard('', t('checking'), '');
      setMainButton('\u2026', '', false, 'play', null);
      return;
    }
  } else if (!channel.version) {
    if (installed !== null) {
      setCard(t('installed'), installed, '');
      playButton();
    } else {
      setCard(t('notInstalled'), t('comingSoon'), '');
      setMainButton(t('install'), '', false, 'download', null);
    }
  } else if (installed === null) {
    const steps = pendingSteps();
    const packSteps = steps.filter((s) => s.item !== '').length;
    const sub = [];
    if (packSteps > 0) sub.push(t('withPacks', { n: packSteps }));
    const free = freeSpaceText();
    if (free) sub.push(free);
    // A first install that stopped half-way left a record without a version:
    // what it fetched is kept, so it resumes, also after a restart.
    const resumable = interrupted || status.installed_version === '';
    setCard(t(resumable && !lastError ? 'paused' : 'notInstalled'), GAME_LABEL + ' ' + channel.version, sub.join(' \u00b7 '));
    if (resumable) resumeButton();
    else {
      const dir = status.install_dir ? String(status.install_dir) : '';
      setMainButton(t('install'), t('installSub', { size: fmtBytes(totalSize(steps)), dir }),
        true, 'download', () => startSync(false), dir);
    }
  } else {
    const steps = pendingSteps();
    if (steps.length) {
      const outdated = installed !== channel.version;
      if (outdated) {
        setCard(t(interrupted && !lastError ? 'paused' : 'available'), GAME_LABEL + ' ' + channel.version,
          t('labelled', { label: t('installed'), value: installed }));
      } else setCard(t(interrupted && !lastError ? 'paused' : 'packs'), steps.map((s) => s.label).join(', '), '');
      if (interrupted) resumeButton();
      else if (outdated) {
        // Until measured, the channel's whole size is all the screen knows.
        const size = allMeasured(steps) ? fmtBytes(totalSize(steps)) : t('updateSize', { size: fmtBytes(totalSize(steps)) });
        setMainButton(t('update'), t('updateSub', { from: installed, to: channel.version }) + ' \u00b7 ' + size,
          true, 'download', () => startSync(false));
      } else {
        setMainButton(t('installPacks'), t('packsPendingSub', { n: steps.length, size: fmtBytes(totalSize(steps)) }),
          true, 'download', () => startSync(false));
      }
      $('btn-play-anyway').hidden = false;
    } else {
      setCard(t('upToDate'), GAME_LABEL + ' ' + installed, '');
      playButton();
    }
  }
  // From the click until the game has started, nothing starts it again.
  if (launching) setMainButton(t('launching'), '', false, 'play', null);
  else if (retryOffer && channel && pendingSteps().length) {
    setMainButton(t('retry'), interrupted ? t('resumeSub') : '', true, 'retry', () => startSync(false));
  }
  if (interrupted && kept && channel) renderKept();
  renderPacks();
  measureSteps();
}

function renderPacks() {
  const packs = channelPacks();
  const installed = installedPacks();
  const count = $('packs-count');
  const list = $('packs-list');
  // Offline the channel is unknown, but what is installed is known.
  if (!channel && Object.keys(installed).length) {
    count.hidden = false;
    count.textContent = String(Object.keys(installed).length);
    list.innerHTML = Object.keys(installed).map((id) => packRow({
      id, name: id, desc: '', size: installed[id] ? 'v' + installed[id] : '', wanted: true,
      chip: '<span class="chip chip--ok">' + esc(t('packInstalled')) + '</span>',
    })).join('');
    return;
  }
  count.hidden = packs.length === 0;
  count.textContent = Object.keys(installed).length + '/' + packs.length;

  if (!packs.length) {
    list.innerHTML = '<div class="notes__empty">' + esc(t('noPacks')) + '</div>';
    return;
  }
  const wanted = wantedPacks();
  list.innerHTML = packs.map((pack) => {
    const have = hasOwn(installed, pack.id) ? installed[pack.id] : undefined;
    let chip = '';
    if (have !== undefined) {
      chip = have === pack.version
        ? '<span class="chip chip--ok">' + esc(t('packInstalled')) + '</span>'
        : '<span class="chip chip--update">' + esc(t('packUpdate')) + '</span>';
    } else if (wanted.has(pack.id)) {
      chip = '<span class="chip chip--pending">' + esc(t('packWillInstall')) + '</span>';
    }
    return packRow({
      id: pack.id, name: packName(pack), desc: packDesc(pack), size: fmtBytes(pack.size),
      wanted: wanted.has(pack.id), chip,
    });
  }).join('');
}

function packRow(row) {
  return '<label class="pack' + (syncing ? ' pack--disabled' : '') + '">' +
    '<input type="checkbox" data-pack="' + esc(row.id) + '"' +
    (row.wanted ? ' checked' : '') + (syncing ? ' disabled' : '') + '>' +
    '<span class="toggle__ui"></span>' +
    '<span class="pack__name">' + esc(row.name) + ' ' + row.chip + '</span>' +
    '<span class="pack__desc">' + esc(row.desc) + '</span>' +
    '<span class="pack__size">' + esc(row.size) + '</span>' +
    '</label>';
}

function renderNotes() {
  const notes = channel && Array.isArray(channel.notes) ? channel.notes : [];
  const list = $('notes');
  // Offline, the banner says why; the notes say what they wait for.
  if (!notes.length) {
    list.innerHTML = '<div class="notes__empty">' + esc(offline ? t('notesOffline') : t('noNotes')) + '</div>';
    return;
  }
  list.innerHTML = notes.map((note) => {
    const own = note && note.i18n && note.i18n[lang];
    const n = own && typeof own === 'object' && !Array.isArray(own) ? Object.assign({}, note, own) : note;
    const items = Array.isArray(n.items) ? n.items : [];
    return '<article class="note"><div class="note__head">' +
      '<span class="note__version">' + esc(n.version) + '</span>' +
      '<span class="note__date">' + esc(fmtDate(n.date)) + '</span></div>' +
      (n.title ? '<div class="note__title">' + esc(n.title) + '</div>' : '') +
      (items.length ? '<ul>' + items.map((item) => '<li>' + esc(item) + '</li>').join('') + '</ul>' : '') +
      '</article>';
  }).join('');
}

function showTab(name) {
  document.querySelectorAll('.tab').forEach((tab) => {
    tab.classList.toggle('tab--on', tab.getAttribute('data-tab') === name);
  });
  $('notes').hidden = name !== 'notes';
  $('packs').hidden = name !== 'packs';
}

function showOverlay(on, key) {
  if (key) {
    overlayKey = key;
    $('overlay-text').textContent = t(key);
  }
  $('overlay').hidden = !on;
  trapFocus();
}

// ---- boot and self-update ----

async function maybeSelfUpdate() {
  const launcher = channel && channel.launcher;
  if (!launcher || !newer(launcher.version, status && status.launcher_version)) return false;
  showOverlay(true);
  try {
    return await invoke('self_update', { channel });
  } finally {
    showOverlay(false);
  }
}

async function boot() {
  lastError = null;
  offline = false;
  try {
    status = await invoke('get_status');
  } catch (e) {
    // Not expected; say why and let the player try again.
    lastError = String(e);
    render();
    setMainButton(t('retry'), '', true, 'retry', boot);
    return;
  }
  render();
  await reachServer();
}

// Offline, the server is tried again without leaving the offline screen,
// so Play stays offered while the attempt runs.
async function retryServer() {
  if (reconnecting || syncing) return;
  reconnecting = true;
  lastError = null;
  render();
  try {
    await refreshStatus();
    await reachServer();
  } finally {
    reconnecting = false;
    render();
  }
}

async function reachServer() {
  try {
    channel = await invoke('fetch_channel');
    offline = false;
    lastCheck = Date.now();
  } catch (e) {
    channel = null;
    offline = true;
    // A release that fails its signature is not an outage: say so, keep Play.
    if (String(e).startsWith('untrusted|')) lastError = String(e);
  }

  if (channel) {
    overlayKey = 'launcherUpdate';
    $('overlay-text').textContent = t(overlayKey);
    try {
      if (await maybeSelfUpdate() === true) return; // the new launcher is starting
    } catch (e) {
      console.warn('launcher self-update failed', e);
    }
  }

  const ticks = defaultTicks();
  if (ticks) preTicked = ticks;
  renderNotes();
  if (installedVersion() === null && channelPacks().length) showTab('packs');
  render();
}

// The open window looks for a new release now and then, and when the player
// comes back to it after a while.
const CHECK_EVERY_MS = 5 * 60 * 1000;
const FOCUS_CHECK_MS = 60 * 1000;

async function checkAgain() {
  if (syncing || launching || reconnecting || checkingAgain || !status) return;
  if (!channel) {
    if (offline) await retryServer();
    return;
  }
  checkingAgain = true;
  drawerChecks();
  try {
    channel = await invoke('fetch_channel');
    lastCheck = Date.now();
    const ticks = defaultTicks();
    if (ticks) preTicked = ticks;
  } catch (e) {
    // The last channel stays on screen; a sync would say what is wrong.
  } finally {
    checkingAgain = false;
  }
  await refreshStatus();
  renderNotes();
  drawerChecks();
  render();
}

// ---- sync ----

// Errors after which the downloaded parts are kept and the text asks for
// Resume: the main button offers Resume, so that button and text agree.
const RESUME_ERRORS = new Set(['download_failed', 'file_failed']);

// Progress events of a download phase before its speed is worth showing:
// the first ones measure little more than the start.
const ESTIMATE_SAMPLES = 3;
// Progress events in a row without a new byte before the line says the
// download waits for the server (the engine sends five a second).
const STALLED_SAMPLES = 10;

// A progress event as the running sync keeps it: the record, how many
// downloading events there were, and whether the engine retried a lost server.
function takeProgress(p) {
  if (!sync) return;
  const wasRetrying = sync.retrying;
  if (p.phase === 'downloading') {
    const same = sync.progress.phase === 'downloading' && num(p.done) === num(sync.progress.done);
    sync.still = same ? sync.still + 1 : 0;
    sync.samples = sync.progress.phase === 'downloading' ? sync.samples + 1 : 1;
    if (num(p.total) > 0) sync.download = { done: num(p.done), total: num(p.total) };
  } else sync.samples = 0;
  sync.progress = p;
  sync.retrying = num(p.retry) > 0;
  if (sync.retrying) sync.retried = true;
  updateProgress(p);
  if (sync.retrying !== wasRetrying || sync.retrying) retryBanner();
}

// While the engine waits to try the server again, the banner says so.
function retryBanner() {
  const p = sync && sync.progress;
  if (sync && sync.retrying) {
    const n = fmtNumber(num(p.retry));
    const m = num(p.retries) > 0 ? fmtNumber(num(p.retries)) : '?';
    setBanner(t('connectionLost', { n, m }), false);
  } else calmBanner();
}

// A host as the player reads it: its name (and port) alone. The record is
// the engine's, but a path, a query or credentials never reach the screen.
function hostName(server) {
  if (typeof server !== 'string') return '';
  let s = server.slice(0, 2048).replace(/[\u0000-\u001f\u007f-\u009f]/g, '');
  // A query or fragment may hold an "@"; credentials end at the last one.
  s = s.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '').split(/[?#]/)[0];
  s = s.slice(s.lastIndexOf('@') + 1).split(/[/\\]/)[0];
  return s.length > 100 ? s.slice(0, 99) + '\u2026' : s;
}

// The line under the figures names the host serving the download; its
// tooltip, the last host that was set aside.
function showHost(server, aside) {
  const el = $('progress-host');
  const host = hostName(server);
  el.hidden = !host;
  el.textContent = host ? t('servingHost', { host }) : '';
  const left = Array.isArray(aside) && aside.length ? hostName(aside[aside.length - 1]) : '';
  if (host && left) el.title = t('hostSetAside', { host: left, next: host });
  else el.removeAttribute('title');
}

function updateProgress(p) {
  const done = num(p.done);
  const total = num(p.total);
  const rate = num(p.rate);
  const filesDone = num(p.files_done);
  const filesTotal = num(p.files_total);
  const downloading = p.phase === 'downloading';
  const phase = pausing ? t('pausing') : t('phase_' + p.phase);
  // Finishing comes after the last byte; short of it the figure never rounds up to 100.
  const percent = total > 0 ? Math.min(100, (done / total) * 100) : p.phase === 'finishing' ? 100 : 0;

  $('progress-fill').style.width = percent + '%';
  const percentText = fmtPercent(Math.floor(percent * 10) / 10, 1);
  phaseParts = { whole: phase + ' \u00b7 ' + percentText, short: percentText };

  let stats = [];
  if (downloading) {
    const [doneText, totalText] = fmtBytesAlike([done, total]);
    stats = [{ text: doneText + ' / ' + totalText, keep: 2 }];
    const fetched = hasOwn(p, 'fetched') ? num(p.fetched) : null;
    if (sync && sync.retrying) {
      // No speed while the server is away; the banner says why.
    } else if (sync && sync.still >= STALLED_SAMPLES) {
      stats.push({ text: t('stalled'), keep: 1 });
    } else if ((sync && sync.samples < ESTIMATE_SAMPLES) || fetched === 0) {
      stats.push({ text: t('estimating'), keep: 1 });
    } else if (rate > 1) {
      stats.push({ text: t('perSecond', { size: fmtBytes(rate) }), keep: 0 });
      const left = fmtTime((total - done) / rate);
      if (left) stats.push({ text: t('remaining', { left }), keep: 3 });
    }
  } else if (p.phase === 'checking' && filesTotal) {
    stats = [{ text: fmtNumber(filesDone) + ' / ' + fmtNumber(filesTotal), keep: 1 }];
  }
  statsParts = stats;
  fitStats();
  showHost(downloading ? p.server : null, downloading ? p.aside : null);

  setMainTitle(phase);
  const sub = downloading && filesTotal ? fmtNumber(filesDone) + ' / ' + fmtNumber(filesTotal) : '';
  if ($('btn-main-sub').dataset.full !== sub) setMainSub(sub);
}

// The progress line keeps one line: where it does not fit, what matters
// least gives way first: the speed, then the phase's name (the main button
// says it too), then the sizes; the time left stays. The whole line stays
// in the tooltip.
function fitStats() {
  const el = $('progress-stats');
  const phaseEl = $('progress-phase');
  const parts = statsParts.map((part) => (typeof part === 'string' ? { text: part, keep: 0 } : part));
  const line = (list) => list.map((part) => part.text).join('  \u00b7  ');
  const whole = line(parts);
  if (phaseParts) phaseEl.textContent = phaseParts.whole;
  el.textContent = whole;
  let shown = parts;
  const drop = () => {
    const least = shown.reduce((best, part, i) => (part.keep < shown[best].keep ? i : best), 0);
    shown = shown.filter((part, i) => i !== least);
    el.textContent = line(shown);
  };
  while (shown.length > 1 && overflows(el) && shown.some((part) => part.keep < 2)) drop();
  if (overflows(el) && phaseParts) phaseEl.textContent = phaseParts.short;
  while (shown.length > 1 && overflows(el)) drop();
  if (el.textContent !== whole) el.title = whole;
  else el.removeAttribute('title');
  if (phaseParts && phaseEl.textContent !== phaseParts.whole) phaseEl.title = phaseParts.whole;
  else phaseEl.removeAttribute('title');
}

function stepLabel(step) {
  if (step.item === '') return GAME_LABEL;
  const pack = channelPacks().find((p) => p.id === step.item);
  return pack ? packName(pack) : step.label;
}

// The action card of a running sync, from the sync's state alone.
function renderSync() {
  if (!sync) return;
  const step = sync.steps[sync.index];
  $('status-label').textContent = t(sync.labelKey);
  $('status-value').textContent = sync.steps.length >= 2
    ? t('stepOf', { name: stepLabel(step), i: sync.index + 1, n: sync.steps.length }) : stepLabel(step);
  $('status-sub').textContent = '';
  $('btn-main').disabled = true;
  $('btn-main-icon').innerHTML = ICONS.download;
  mainAction = null;
  const pause = $('btn-cancel');
  pause.disabled = pausing;
  pause.textContent = t(pausing ? 'pausing' : 'pause');
  updateProgress(sync.progress);
  if (sync.retrying) retryBanner();
}

function pauseSync() {
  if (!syncing || pausing) return;
  pausing = true;
  renderSync();
  invoke('cancel_sync').catch(() => {});
}

async function startSync(repair) {
  if (!channel || syncing || launching) return;
  let steps;
  if (repair) {
    steps = [{ item: '', manifest: channel.manifest, label: GAME_LABEL }];
    const installed = installedPacks();
    for (const pack of channelPacks()) {
      if (hasOwn(installed, pack.id)) steps.push({ item: pack.id, manifest: pack.manifest, label: packName(pack) });
    }
  } else {
    steps = pendingSteps();
  }
  if (!steps.length) return;

  const start = { phase: 'checking', done: 0, total: 0, files_done: 0, files_total: 0, rate: 0 };
  syncing = true;
  pausing = false;
  interrupted = false;
  lastError = null;
  lostServer = false;
  kept = null;
  sync = {
    steps,
    index: 0,
    labelKey: repair ? 'repairing' : installedVersion() !== null ? 'updating' : 'installing',
    progress: start,
    samples: 0,
    still: 0,
    download: null,
    retrying: false,
    retried: false,
  };
  calmBanner();
  closeDrawer();
  render(); // shows Pause and the progress bar, disables the pack rows

  try {
    for (let i = 0; i < steps.length; i++) {
      const step = steps[i];
      sync.index = i;
      sync.progress = start;
      sync.samples = 0;
      sync.still = 0;
      sync.download = null;
      sync.retrying = false;
      sync.retried = false;
      renderSync();
      try {
        await invoke('sync_item', { item: step.item, manifest: step.manifest, repair: !!repair });
      } catch (e) {
        const error = String(e);
        if (error === 'cancelled') {
          interrupted = true;
          kept = sync.download;
        } else {
          lastError = error;
          lostServer = sync.retried;
          if (RESUME_ERRORS.has(error.split('|')[0])) interrupted = true;
        }
        break;
      }
      await refreshStatus();
      renderPacks();
    }
  } finally {
    syncing = false;
    pausing = false;
    sync = null;
    $('btn-cancel').disabled = false;
    $('btn-cancel').textContent = t('pause');
  }
  await refreshStatus();
  render();
}

// ---- actions ----

async function play() {
  if (launching) return;
  launching = true;
  render();
  try {
    await invoke('launch_game');
  } catch (e) {
    lastError = String(e);
  } finally {
    launching = false;
    showOverlay(false);
    render();
  }
}

function drawerOpen() {
  return $('drawer').classList.contains('open');
}

function menuOpen() {
  return !$('lang-menu').hidden;
}

// A button's tooltip would lie over the drawer or menu it opened.
function chromeTips() {
  $('btn-settings').title = drawerOpen() ? '' : t('settings');
  $('btn-lang').title = menuOpen() ? '' : t('language');
}

function setMenu(open) {
  $('lang-menu').hidden = !open;
  chromeTips();
}

function openDrawer() {
  const installed = installedVersion() !== null;
  $('set-dir').textContent = status && status.install_dir ? status.install_dir : '';
  $('set-free').textContent = freeSpaceText();
  $('set-close').checked = !!(status && status.close_on_launch === true);
  renderLimitChoices();
  $('set-repair').disabled = !(installed && channel && !syncing);
  $('set-uninstall').disabled = !(installed && !syncing);
  $('set-dir-change').disabled = syncing;
  $('set-dir-open').disabled = false;
  drawerChecks();
  const wasOpen = drawerOpen();
  $('drawer').classList.add('open');
  $('drawer-scrim').hidden = false;
  setMenu(false);
  trapFocus();
  if (!wasOpen) $('drawer-close').focus();
}

// The drawer's check for a new release: busy while it runs, and when it last ran.
function drawerChecks() {
  const button = $('set-check');
  button.disabled = checkingAgain || syncing || !status;
  button.textContent = t(checkingAgain ? 'checking' : 'checkUpdates');
  $('set-checked').textContent = lastCheck ? t('lastChecked', { time: fmtClock(lastCheck) }) : '';
}

function fmtClock(ms) {
  try {
    return new Intl.DateTimeFormat(lang, { timeStyle: 'short' }).format(new Date(ms));
  } catch (e) {
    return new Date(ms).toISOString().slice(11, 16);
  }
}

function closeDrawer() {
  const wasOpen = drawerOpen();
  const focused = document.activeElement;
  const lost = !focused || focused === document.body || $('drawer').contains(focused);
  $('drawer').classList.remove('open');
  $('drawer-scrim').hidden = true;
  chromeTips();
  trapFocus();
  // The focus goes back where the drawer came from, unless a sync took it on.
  if (wasOpen && lost && !syncing) $('btn-settings').focus();
}

// Only what is in front can take the keyboard's focus: the drawer when it is
// open (the page behind it is out of reach), else the page (a closed drawer
// lies beyond the window's edge); nothing behind the overlay.
function trapFocus() {
  const open = drawerOpen();
  const covered = !$('overlay').hidden;
  for (const el of document.querySelectorAll('.titlebar, .layout, .footer')) el.inert = open || covered;
  $('drawer').inert = !open || covered;
  $('drawer').setAttribute('aria-hidden', open ? 'false' : 'true');
}

// The buttons name the action and its refusal, in the screen's language.
function ask(message, yes, no) {
  try {
    return Promise.resolve(shell.ask(message, DIALOG_TITLE, t(yes), t(no))).then((answer) => answer === true, () => false);
  } catch (e) {
    return Promise.resolve(false);
  }
}

async function changeInstallDir() {
  let dir = null;
  try {
    dir = await shell.pickFolder(status && status.install_dir ? status.install_dir : '');
  } catch (e) {
    dir = null;
  }
  if (!dir) return;
  try {
    await invoke('set_install_dir', { path: String(dir) });
  } catch (e) {
    lastError = String(e);
  }
  await refreshStatus();
  interrupted = false;
  kept = null;
  openDrawer();
  render();
}

// KiB a second, as the setting keeps them; 0 for no cap.
const LIMIT_CHOICES = [0, 512, 1024, 2048, 5120, 10240, 25600, 51200];

function renderLimitChoices() {
  const current = status && Number.isInteger(status.download_limit) ? status.download_limit : 0;
  const choices = LIMIT_CHOICES.includes(current) ? LIMIT_CHOICES : [...LIMIT_CHOICES, current].sort((a, b) => a - b);
  const select = $('set-limit');
  select.replaceChildren(...choices.map((kib) => {
    const option = document.createElement('option');
    option.value = String(kib);
    option.textContent = kib === 0 ? t('downloadLimitNone') : t('perSecond', { size: fmtBytes(kib * 1024) });
    return option;
  }));
  select.value = String(current);
}

async function setDownloadLimit() {
  try {
    await invoke('set_download_limit', { kib: Number($('set-limit').value) });
  } catch (e) {
    lastError = String(e);
  }
  await refreshStatus();
  renderLimitChoices();
}

async function setCloseOnLaunch() {
  try {
    await invoke('set_close_on_launch', { value: $('set-close').checked });
  } catch (e) {
    lastError = String(e);
  }
  await refreshStatus();
}

async function uninstall() {
  if (!(await ask(t('confirmUninstall'), 'uninstallYes', 'cancel'))) return;
  try {
    await invoke('uninstall_game');
  } catch (e) {
    lastError = String(e);
  }
  await refreshStatus();
  closeDrawer();
  render();
}

async function onPackChange(event) {
  const box = event.target;
  const id = box && box.getAttribute ? box.getAttribute('data-pack') : null;
  if (!id || syncing) return;
  const wanted = box.checked;
  try {
    // The first touch turns the server's defaults into the player's own choice.
    if (status && !status.packs_chosen) {
      for (const other of Array.from(preTicked)) {
        if (other !== id) await invoke('set_pack_wanted', { id: other, wanted: true });
      }
    }
    if (wanted) {
      await invoke('set_pack_wanted', { id, wanted: true });
    } else if (hasOwn(installedPacks(), id)) {
      const pack = channelPacks().find((p) => p.id === id);
      const name = pack ? packName(pack) : id;
      if (!(await ask(t('confirmRemovePack', { name }), 'removeYes', 'cancel'))) {
        box.checked = true;
        return;
      }
      await invoke('remove_pack', { id });
    } else {
      await invoke('set_pack_wanted', { id, wanted: false });
    }
  } catch (e) {
    lastError = String(e);
  }
  await refreshStatus();
  render();
}

function safeUrl(url) {
  if (typeof url !== 'string' || url === '') return null;
  try {
    const parsed = new URL(url);
    return parsed.protocol === 'http:' || parsed.protocol === 'https:' ? parsed.href : null;
  } catch (e) {
    return null;
  }
}

function linkFor(key) {
  const links = channel && channel.links && typeof channel.links === 'object' ? channel.links : {};
  // A channel link that is not a web address is treated as absent.
  const fromChannel = hasOwn(links, key) ? safeUrl(links[key]) : null;
  return fromChannel || safeUrl(DEFAULT_LINKS[key]);
}

async function closeWindow() {
  if (syncing) {
    // A running download is the player's to stop; it resumes at the next start.
    if (closeAsked) return;
    closeAsked = true;
    const yes = await ask(t('confirmClose'), 'closeYes', 'closeNo');
    closeAsked = false;
    if (!yes) return;
    if (!syncing) {
      shell.close();
      return;
    }
    try {
      await invoke('cancel_sync');
    } catch (e) {
      // Closing goes ahead; an interrupted download resumes next time.
    }
  }
  shell.close();
}

// ---- start ----

function wire() {
  $('btn-main').addEventListener('click', () => {
    if (mainAction) mainAction();
  });
  $('btn-cancel').addEventListener('click', pauseSync);
  $('banner-action').addEventListener('click', () => {
    if (bannerAction && !syncing && !launching) BANNER_ACTIONS[bannerAction].run();
  });
  $('set-check').addEventListener('click', () => checkAgain());
  window.addEventListener('focus', () => {
    if (Date.now() - lastCheck >= FOCUS_CHECK_MS) checkAgain();
  });
  setInterval(() => checkAgain(), CHECK_EVERY_MS);
  $('btn-play-anyway').addEventListener('click', () => play());
  $('btn-retry').addEventListener('click', () => retryServer());
  document.querySelectorAll('.tab').forEach((tab) => {
    tab.addEventListener('click', () => showTab(tab.getAttribute('data-tab')));
  });
  $('packs-list').addEventListener('change', onPackChange);

  $('btn-settings').addEventListener('click', openDrawer);
  $('drawer-close').addEventListener('click', closeDrawer);
  $('drawer-scrim').addEventListener('click', closeDrawer);
  $('set-dir-open').addEventListener('click', () => {
    invoke('open_install_dir').catch(() => {});
  });
  $('set-dir-change').addEventListener('click', changeInstallDir);
  $('set-close').addEventListener('change', setCloseOnLaunch);
  $('set-limit').addEventListener('change', setDownloadLimit);
  $('set-repair').addEventListener('click', () => startSync(true));
  $('set-uninstall').addEventListener('click', uninstall);

  document.querySelectorAll('[data-link]').forEach((el) => {
    el.addEventListener('click', () => {
      const url = linkFor(el.getAttribute('data-link'));
      if (url) shell.openUrl(url);
    });
  });

  const menu = $('lang-menu');
  $('btn-lang').addEventListener('click', (event) => {
    event.stopPropagation();
    setMenu(!menuOpen());
  });
  menu.addEventListener('click', (event) => {
    const item = event.target.closest('.lang__item');
    setMenu(false);
    if (item) setLang(item.getAttribute('data-lang'));
  });
  document.addEventListener('click', () => {
    if (menuOpen()) setMenu(false);
  });
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    if (menuOpen()) {
      const inside = $('lang-menu').contains(document.activeElement);
      setMenu(false);
      if (inside) $('btn-lang').focus();
    }
    if (drawerOpen()) closeDrawer();
  });
  // The title's fit depends on the room the button leaves it (the window's
  // width, Pause beside it) and on the font.
  if (typeof ResizeObserver === 'function') {
    let width = -1;
    new ResizeObserver((entries) => {
      const now = entries[entries.length - 1].contentRect.width;
      if (now !== width) {
        width = now;
        fitMainButton();
      }
    }).observe(document.querySelector('.btn-play__text'));
  } else {
    window.addEventListener('resize', fitMainButton);
  }
  if (document.fonts) {
    document.fonts.addEventListener('loadingdone', fitMainButton);
    if (document.fonts.ready) document.fonts.ready.then(fitMainButton, () => {});
  }

  $('win-min').addEventListener('click', () => shell.minimize());
  $('win-close').addEventListener('click', closeWindow);
  document.addEventListener('contextmenu', (event) => event.preventDefault());

  shell.listen('sync-progress', (event) => {
    if (syncing && event && event.payload && typeof event.payload === 'object') takeProgress(event.payload);
  });
  shell.listen('launch-status', (event) => {
    showOverlay(true, String(event && event.payload));
  });
}

function start() {
  lang = 'en';
  try {
    const stored = localStorage.getItem(LANG_KEY);
    if (stored && hasOwn(strings(), stored)) lang = stored;
  } catch (e) {
    // No storage: English.
  }
  applyStaticText();
  trapFocus();

  invoke('vc_runtime_ok').then((ok) => {
    vcOk = ok === true;
    render();
  }, () => {});
  invoke('gpu_names').then((names) => {
    gpus = Array.isArray(names) ? names.map(String) : [];
    render();
  }, () => {});

  wire();
  boot();
}

if (typeof document !== 'undefined' && typeof window !== 'undefined') start();

if (typeof module !== 'undefined' && module.exports) {
  module.exports = {
    t, errText, errorLine, esc, fmtBytes, fmtTime, newer, wantedPacks, pendingSteps, packName, packDesc,
    installedVersion, defaultTicks, describe, fmtBytesAlike, fmtSizeOf, fmtDate, fmtPercent, osCause,
    get lang() { return lang; },
    set lang(v) { lang = v; },
    get status() { return status; },
    set status(v) { status = v; },
    get channel() { return channel; },
    set channel(v) { channel = v; },
    get preTicked() { return preTicked; },
    set preTicked(v) { preTicked = v; },
  };
}
