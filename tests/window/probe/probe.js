// Checks the window shell from inside its page and reports through the bridge.
'use strict';

const shell = window.quillmarshShell;
const results = {};
const check = (name, ok) => {
  results[name] = !!ok;
  shell.invoke('step', { [name]: !!ok });
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function settle(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (e) {
    return { ok: false, error: e };
  }
}

function loads(tag, attrs) {
  return new Promise((resolve) => {
    const el = document.createElement(tag);
    el.onload = () => resolve(true);
    el.onerror = () => resolve(false);
    Object.assign(el, attrs);
    document.body.appendChild(el);
  });
}

async function main() {
  check('bridge_before_page_scripts', shell && typeof shell.invoke === 'function');
  check('inline_script_blocked', window.inlineScriptRan === undefined);
  check('stylesheet_applied', getComputedStyle(document.body).backgroundColor === 'rgb(5, 7, 12)');
  check('image_served', await loads('img', { src: 'dot.png' }));
  check('missing_file_404', !(await loads('img', { src: 'missing.png' })));
  try {
    await document.fonts.load('12px Probe');
    check('font_served', document.fonts.check('12px Probe'));
  } catch (e) {
    check('font_served', false);
  }
  const fetched = await settle(fetch('probe.css'));
  check('connections_refused', !fetched.ok);

  const echo = await settle(shell.invoke('echo', { a: [1, 'two', null], b: { c: true } }));
  check('invoke_resolves_with_result', echo.ok && JSON.stringify(echo.value) === '{"a":[1,"two",null],"b":{"c":true}}');
  const noArgs = await settle(shell.invoke('echo'));
  check('invoke_without_args_sends_object', noArgs.ok && JSON.stringify(noArgs.value) === '{}');
  const failed = await settle(shell.invoke('fail', {}));
  check('invoke_rejects_with_error_string', !failed.ok && failed.error === 'disk_space|1.0|2.0');
  const unicode = await settle(shell.invoke('echo', { s: 'Grüße "\u2028" \\ ✓' }));
  check('text_survives_the_bridge', unicode.ok && unicode.value.s === 'Grüße "\u2028" \\ ✓');

  const seen = [];
  shell.listen('sync-progress', (e) => seen.push(e.payload.n));
  shell.listen('sync-progress', () => { throw new Error('a failing listener'); });
  let taskDone = false;
  const task = shell.invoke('task', {}).then((v) => { taskDone = v; });
  const meanwhile = await settle(shell.invoke('echo', { quick: 1 }));
  check('window_answers_while_task_waits', meanwhile.ok && taskDone === false);
  await task;
  check('task_answers_from_worker', taskDone === 'done');
  check('events_reach_every_listener_in_order', JSON.stringify(seen) === '[0,1,2]');

  const stored = localStorage.getItem('probe-key');
  results.stored_before = stored;
  localStorage.setItem('probe-key', 'kept');

  // Leaving the page is refused; web links go to the browser instead.
  // No window ever opens; with a click (the driver's, below) the address goes
  // to the browser.
  check('window_open_without_click_refused', !window.open('https://example.invalid/no-click'));
  document.getElementById('away').click();
  location.href = 'https://example.invalid/from-location';
  shell.openUrl('https://example.invalid/from-open-url');
  shell.openUrl('file:///etc/passwd');
  await sleep(1500);
  check('still_on_own_page', location.href === 'quillmarsh://app/index.html');

  // The driver answers the questions by their buttons' first letters (Oui,
  // Yes, Nein), then with Escape; the folder pickers with Escape, then Return.
  check('ask_yes_label_is_true',
    (await shell.ask('Supprimer le pack « Port » ?', 'Quillmarsh', 'Oui', 'Non')) === true);
  check('ask_default_labels_yes_is_true', (await shell.ask('Remove the pack?', 'Quillmarsh', 42)) === true);
  check('ask_no_label_is_false', (await shell.ask('Deinstallieren?', 'Quillmarsh', 'Ja', 'Nein')) === false);
  check('ask_escape_is_false', (await shell.ask('Uninstall?', 'Quillmarsh')) === false);
  check('pick_cancel_is_null', (await shell.pickFolder('/nonexistent')) === null);
  const start = await shell.invoke('start_dir', {});
  results.picked = await shell.pickFolder(start);
  check('pick_starts_in_default_path', results.picked === start);

  const popup = document.getElementById('popup');
  popup.hidden = false;
  results.window_open_on_click = await new Promise((resolve) => {
    popup.onclick = () => resolve(!window.open('https://example.invalid/from-window-open'));
  });
  popup.hidden = true;

  results.ready = true;
  await shell.invoke('report', results);
}

main().catch((e) => shell.invoke('report', { error: String(e && e.stack || e) }));
