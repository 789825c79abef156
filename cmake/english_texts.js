// Writes the English table of ui/i18n.js as JSON, for the native side.
// Run as: node english_texts.js <i18n.js> <out.json>
const fs = require('node:fs');
const path = require('node:path');

const [script, out] = process.argv.slice(2);
const { I18N } = require(path.resolve(script));
const en = I18N && I18N.en;
if (!en || typeof en !== 'object') {
  console.error(`${script}: no English table (I18N.en)`);
  process.exit(1);
}
// The native side fills placeholders of plain texts only.
const bad = Object.keys(en).filter((key) => typeof en[key] !== 'string');
if (bad.length) {
  console.error(`${script}: English texts that are not strings: ${bad.join(', ')}`);
  process.exit(1);
}
fs.mkdirSync(path.dirname(out), { recursive: true });
fs.writeFileSync(out, JSON.stringify(en, null, 1) + '\n');
