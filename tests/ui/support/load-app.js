// Loads the page's string tables and logic into node the way the page does:
// i18n.js defines page globals, app.js reads them when it runs.
const path = require('node:path');

const UI = path.join(__dirname, '..', '..', '..', 'ui');
const { I18N, LANG_NAMES } = require(path.join(UI, 'i18n.js'));

globalThis.I18N = I18N;
globalThis.LANG_NAMES = LANG_NAMES;

const app = require(path.join(UI, 'app.js'));

// Runs fn with the page in another language, and puts the language back.
function inLang(code, fn) {
  const before = app.lang;
  app.lang = code;
  try {
    return fn();
  } finally {
    app.lang = before;
  }
}

module.exports = { app, I18N, LANG_NAMES, inLang };
