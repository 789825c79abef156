// One headless Chromium per test file, one fresh context per test, and a
// handle on the page with its fake native side.
const assert = require('node:assert/strict');
const { before, after } = require('node:test');
const { chromium } = require('playwright-core');
const { serveUi } = require('./server.js');
const { installFakeShell } = require('./fake-shell.js');

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];
const WAIT_MS = 5000;

// launch() runs on a fresh temporary profile and removes it on close.
function launchChromium() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: ARGS });
}

// Registers the file's browser and server; launch() gives each test a page.
function useBrowser() {
  const env = {};
  before(async () => {
    env.server = await serveUi();
    env.browser = await launchChromium();
  });
  after(async () => {
    if (env.browser) await env.browser.close();
    if (env.server) await env.server.close();
  });
  return {
    launch: (answers, extra) => Launcher.open(env, answers, extra),
  };
}

class Launcher {
  static async open(env, answers, extra = {}) {
    const context = await env.browser.newContext({ viewport: { width: 1180, height: 700 } });
    const page = await context.newPage();
    const launcher = new Launcher(context, page);
    await page.addInitScript(installFakeShell, Object.assign({ answers }, extra));
    await page.addInitScript(holdStill);
    // The page's timers and clock under the test's hand (page.clock).
    if (extra.clock) await page.clock.install();
    await page.goto(env.server.url + '/index.html');
    return launcher;
  }

  constructor(context, page) {
    this.context = context;
    this.page = page;
    this.problems = [];
    this.console = [];
    page.on('pageerror', (e) => this.problems.push('page error: ' + e.message));
    page.on('console', (m) => {
      this.console.push({ type: m.type(), text: m.text() });
      // Pictures and the font may be missing from a bare checkout.
      if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) this.problems.push(m.text());
    });
  }

  // Fails the test on script errors or refused inline code.
  async close() {
    await this.context.close();
    assert.deepEqual(this.problems, []);
  }

  calls(cmd) {
    return this.page.evaluate((c) => window.__fake.calls.filter((x) => !c || x.cmd === c), cmd);
  }

  async commands() {
    return (await this.calls()).map((c) => c.cmd);
  }

  set(cmd, answer) {
    return this.page.evaluate(([c, a]) => { window.__fake.cfg.answers[c] = a; }, [cmd, answer]);
  }

  queueAsk(...answers) {
    return this.page.evaluate((a) => { window.__fake.cfg.ask = a; }, answers);
  }

  release(cmd, outcome) {
    return this.page.evaluate(([c, o]) => window.__fake.release(c, o), [cmd, outcome]);
  }

  emit(event, payload) {
    return this.page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
  }

  // A progress record sent the way the engine sends them, several times
  // over: the screen shows a speed only once a few have come.
  async progress(payload, samples = 3) {
    for (let i = 0; i < samples; i++) await this.emit('sync-progress', payload);
  }

  // Picks a language from the title bar's menu, as a player does.
  async switchLang(code) {
    await this.page.click('#btn-lang');
    await this.page.click(`.lang__item[data-lang="${code}"]`);
  }

  text(selector) {
    return this.page.$eval(selector, (el) => el.textContent);
  }

  visible(selector) {
    return this.page.$eval(selector, (el) => el.checkVisibility());
  }

  // Polls fn() until it returns want, then compares so that a failure
  // shows the last value.
  async until(fn, want, what) {
    const deadline = Date.now() + WAIT_MS;
    let got = await fn();
    while (!isDeepEqual(got, want) && Date.now() < deadline) {
      await new Promise((r) => setTimeout(r, 20));
      got = await fn();
    }
    assert.deepEqual(got, want, what);
  }

  waitText(selector, want) {
    return this.until(() => this.text(selector), want, selector);
  }

  waitHeld(cmd) {
    return this.until(async () => (await this.page.evaluate(() => window.__fake.held())).includes(cmd), true, 'held ' + cmd);
  }

  waitCalls(cmd, n) {
    return this.until(async () => (await this.calls(cmd)).length, n, cmd + ' calls');
  }

  // The visible state of the action card and main button.
  card() {
    return this.page.evaluate(() => {
      const text = (id) => document.getElementById(id).textContent;
      const icon = document.querySelector('#btn-main-icon path').getAttribute('d');
      return {
        label: text('status-label'),
        value: text('status-value'),
        sub: text('status-sub'),
        title: text('btn-main-title'),
        buttonSub: text('btn-main-sub'),
        enabled: !document.getElementById('btn-main').disabled,
        icon: { 'M7 4.5v15l12-7.5Z': 'play', 'M12 3v12m0 0 5-5m-5 5-5-5M4 20h16': 'download' }[icon] || (icon.startsWith('M20 12a8') ? 'retry' : icon),
      };
    });
  }

  // The banner's text and style, and the name of its button when it offers one.
  banner() {
    return this.page.$eval('#banner', (el) => {
      if (el.hidden) return null;
      const shown = { text: el.querySelector('#banner-text').textContent, error: el.classList.contains('banner--error') };
      const action = el.querySelector('#banner-action');
      if (!action.hidden) shown.action = action.textContent;
      return shown;
    });
  }
}

// Software rendering of the drifting, blurred backdrop and the entrance
// animations makes every click wait; the logic under test needs neither.
function holdStill() {
  document.addEventListener('DOMContentLoaded', () => {
    const style = document.createElement('style');
    style.textContent = '*, *::before, *::after { animation: none !important; transition: none !important; }';
    document.head.appendChild(style);
  });
}

function isDeepEqual(a, b) {
  try {
    assert.deepEqual(a, b);
    return true;
  } catch {
    return false;
  }
}

module.exports = { useBrowser, launchChromium, Launcher };
