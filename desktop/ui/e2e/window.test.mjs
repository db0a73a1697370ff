// The whole program once, as a user meets it: the real varnel-desktop-app in a private X server
// (run inside dbus-run-session), with a stand-in for the maker's API on 127.0.0.1. The setup
// wizard is walked through with the keyboard, the sample statement is read and saved through the
// native save dialog, and the program is quit; the API stand-in must have received "app_open"
// and "app_close", and no process of the program may be left.
//
// The window is driven with xdotool through XTEST (GTK ignores sent key events). Where a button has to be clicked, its place is measured in
// Chromium on the same page at the window's size (the layout is the page's own, not the
// engine's), against the test host in the same state.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { test } from 'node:test';
import { launchBrowser, openPage, screenshotDir, startHost, tempFolder } from './harness.mjs';
import {
  centreOf, children, paddingPoint, pause, pixelOf, sameColour, startXvfb, until, visibleWindow, windowTitled, xdotool,
} from './x_window.mjs';

const size = { width: 1080, height: 720 };

// The maker's API: records every telemetry upload; the update manifest names this version.
async function startApi() {
  const uploads = [];
  const server = createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      if (request.method === 'POST' && request.url === '/api/telemetry') uploads.push(JSON.parse(body));
      response.setHeader('Content-Type', 'application/json');
      response.end(request.url.startsWith('/api/updates/') ? '{"latest":"0.12.0"}' : '{}');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { base: `http://127.0.0.1:${server.address().port}`, uploads, close: () => server.close() };
}

// Where things are, measured in Chromium on the same page at the window's size, and how the window
// tells that they are drawn: the setup wizard's step chips (the current one takes the accent
// colour), the sample button and the card's Save button (undimmed once no dialog is open).
async function measurePlaces() {
  const host = await startHost();
  const browser = await launchBrowser();
  try {
    const { page, close } = await openPage(browser, host, size);
    const wizard = page.getByRole('dialog', { name: 'Setup' });
    const chips = [];
    for (const [step, heading] of ['Welcome to Corvalent Varnel', 'One-time downloads', 'You are ready'].entries()) {
      await wizard.getByRole('heading', { name: heading }).waitFor();
      chips.push(await paddingPoint(wizard.locator('.chip').nth(step)));
      if (step < 2) await wizard.getByRole('button', { name: 'Continue' }).click();
    }
    await wizard.getByRole('button', { name: 'Open Corvalent Varnel' }).click();
    await wizard.waitFor({ state: 'detached' });
    await page.mouse.move(0, 0);
    const sampleButton = page.getByRole('button', { name: 'Try it with a sample statement' });
    const sample = { ...(await centreOf(sampleButton)), drawn: await paddingPoint(sampleButton) };
    await sampleButton.click();
    const card = page.locator('section.card[data-job]').first();
    await card.locator('.stage', { hasText: / transactions · text PDF \(exact\)/ }).waitFor();
    await page.mouse.move(0, 0);
    const saveButton = card.getByRole('button', { name: 'Save' });
    const save = { ...(await centreOf(saveButton)), drawn: await paddingPoint(saveButton) };
    await close();
    return { chips, sample, save };
  } finally {
    await browser.close();
    await host.stop();
  }
}

// Processes whose environment holds `marker`: the program and everything it started.
function processesWith(marker) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      if (stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) === 'Z') continue;
      if (readFileSync(`/proc/${name}/environ`, 'utf8').includes(marker)) found.push(Number(name));
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

test('the first run in a real window: wizard, sample read and saved, quit', async () => {
  const places = await measurePlaces();
  const api = await startApi();
  const { xvfb, display, said } = await startXvfb('1280x800');
  const home = tempFolder('varnel-window-home-');
  for (const folder of ['config', 'data', 'runtime', 'saved']) mkdirSync(join(home, folder));
  chmodSync(join(home, 'runtime'), 0o700);
  const x = xdotool(display);

  let log = '';
  const program = spawn(process.env.VARNEL_DESKTOP_APP, [], {
    cwd: home,
    env: {
      ...process.env,
      DISPLAY: display,
      NO_AT_BRIDGE: '1',
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
      HOME: home,
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_DATA_HOME: join(home, 'data'),
      XDG_RUNTIME_DIR: join(home, 'runtime'),
      CORVALENT_API_BASE: api.base,
      VARNEL_TEST_MARKER: home,
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  children.push(program);
  program.stderr.on('data', (chunk) => (log += chunk));
  try {
    const window = await windowTitled(x, 'Corvalent Varnel');
    const picture = join(screenshotDir, 'window-wizard.png');
    const snap = (path) =>
      execFileSync('import', ['-window', window, path], { env: { ...process.env, DISPLAY: display } });
    // A window of one colour compresses to a few hundred bytes; the drawn wizard does not.
    await until('the page to be drawn', () => {
      snap(picture);
      return statSync(picture).size > 20000;
    });
    x('mousemove', '--window', window, '540', '715');
    x('windowfocus', '--sync', window);
    // Each key or click waits for the page to show what it acts on: a key sent early, on a busy
    // machine, lands on another control (a Return on the drop zone opens the file dialog).
    const shows = (point) => sameColour(pixelOf(display, window, point), point.colour);

    // The wizard's primary button has the focus: Enter goes Welcome -> Downloads -> Ready -> done.
    const marker = join(home, 'config/com.corvalent.varnel/onboarded');
    for (const [step, chip] of places.chips.entries()) {
      await until(`the wizard's step ${step + 1}`, () => shows(chip));
      x('key', 'Return');
    }
    await until('the end of setup', () => existsSync(marker));
    assert.equal(readFileSync(marker, 'utf8'), '1');

    await until('the wizard gone and the sample button drawn', () => shows(places.sample.drawn));
    x('mousemove', '--window', window, String(places.sample.x), String(places.sample.y), 'click', '1');
    await until('the sample to be read', () => /job 1 (finished|failed)/.test(log));
    assert.match(log, /job 1 finished/);
    await until('the card and its Save button drawn', () => shows(places.save.drawn));
    snap(join(screenshotDir, 'window-sample.png'));

    const saved = join(home, 'saved/sample.csv');
    x('mousemove', '--window', window, String(places.save.x), String(places.save.y), 'click', '1');
    const saveDialog = () => visibleWindow(x, 'Save');
    let dialog = '';
    await until('the save dialog', () => /^\d+$/.test((dialog = saveDialog())));
    // On a loaded machine the dialog can show before it takes keys, and the path typed is lost:
    // it is typed again while the dialog stays open.
    await until('the saved file', async () => {
      if (existsSync(saved)) return true;
      if (saveDialog() !== dialog) return false;  // closed: the file is on its way
      x('windowfocus', '--sync', dialog);
      x('key', 'ctrl+a');
      x('type', '--delay', '20', saved);
      x('key', 'Return');
      const end = Date.now() + 5000;
      while (Date.now() < end && saveDialog() === dialog) await pause(200);
      return existsSync(saved);
    });
    const lines = readFileSync(saved, 'utf8').split('\n');
    assert.equal(lines[0], 'Date,Description,Amount,Balance');
    assert.ok(lines.length > 20, `${lines.length} lines`);

    // Quit as the system does at log-out.
    program.kill('SIGTERM');
    const code = await new Promise((resolve) => (program.exitCode !== null ? resolve(program.exitCode) : program.once('exit', resolve)));
    assert.equal(code, 0, log);
    await until('no process of the program left', () => processesWith(home).length === 0, 30000);

    const events = api.uploads.flatMap((upload) => upload.events.map((event) => event.e));
    assert.ok(events.includes('app_open'), events.join(' '));
    assert.ok(events.includes('app_close'), events.join(' '));
    assert.ok(events.includes('export_csv'), events.join(' '));
  } catch (error) {
    // Whether the program and the X server still ran, and what the program said, tell a hang in
    // the test from a program that ended.
    const state = (child) => (child.exitCode === null && child.signalCode === null ? 'running' : `ended (${child.exitCode ?? child.signalCode})`);
    error.message += `\nthe program: ${state(program)}; Xvfb: ${state(xvfb)}; the program's output:\n${log}\nXvfb's:\n${said.text}`;
    try {  // the whole screen as it was: a dialog still open, a window gone
      execFileSync('import', ['-window', 'root', join(screenshotDir, 'window-failure.png')], { env: { ...process.env, DISPLAY: display } });
      error.message += `\nthe screen: ${join(screenshotDir, 'window-failure.png')}`;
    } catch {
      // no screen left to take
    }
    throw error;
  } finally {
    if (program.exitCode === null) program.kill('SIGKILL');
    xvfb.kill('SIGTERM');
    api.close();
  }
});
