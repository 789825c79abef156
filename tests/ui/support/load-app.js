// Loads the page's string tables and logic into node the way the page does:
// i18n.js defines page globals, app.js reads them when it runs.
const path = require('node:path');

const UI = path.join(__dirname, '..', '..', '..', 'ui');
const { I18N, LANG_NAMES } = require(path.join(UI, 'i18n.js'));

globalThis.I18N = I18N;
globalThis.LANG_NAMES = LANG_NAMES;

module.exports = { app: require(path.join(UI, 'app.js')), I18N, LANG_NAMES };
