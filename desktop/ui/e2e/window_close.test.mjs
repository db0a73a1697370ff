// Closing the real window with edits not saved: the program's window built for WebDriver
// (bench/ui_window) in a private X server, driven through WebKitWebDriver. The close request
// comes as a window manager sends it (wm_close); the page must keep the window open and ask, and
// "Close" must end the program.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { test } from 'node:test';
import { screenshotDir, sourceDir, tempFolder } from './harness.mjs';
import { startWebKitSession } from './webkit_session.mjs';
import { children, startXvfb, until, windowTitled, xdotool } from './x_window.mjs';

// The window program, and the tools that close it and drop files on it, as the build made them.
const { VARNEL_UI_WINDOW: program, VARNEL_WM_CLOSE: wmClose, VARNEL_XDND_DROP: xdndDrop } = process.env;

// The window's page through WebKitWebDriver: `run(fn)` runs fn in the page and gives its value.
async function startWindow(display) {
  const home = tempFolder('varnel-window-close-');
  const { call, at, driver } = await startWebKitSession({ display, binary: program, home, children });
  const run = (fn) => call('POST', at('/execute/sync'), { script: `return (${fn})()`, args: [] });
  // Types `text` as keys into the element that has the focus.
  const type = async (text) => {
    const focused = await call('GET', at('/element/active'));
    await call('POST', at(`/element/${Object.values(focused)[0]}/value`), { text });
  };
  await until('the page', () => run(() => typeof window.__varnelEvent === 'function'));
  return { run, type, home, stop: () => driver.kill('SIGTERM') };
}

// Whether a process of this run's window is still there (its environment holds the marker).
function running(home) {
  try {
    return execFileSync('pgrep', ['-f', program], { encoding: 'utf8' }).trim().split('\n').some((pid) => {
      try {
        return execFileSync('cat', [`/proc/${pid}/environ`], { encoding: 'utf8' }).includes(home);
      } catch {
        return false;
      }
    });
  } catch {
    return false;
  }
}

test('closing the window with edits not saved asks, Cancel keeps it, Close ends the program', async () => {
  const { xvfb, display } = await startXvfb('1280x800');
  const x = xdotool(display);
  const page = await startWindow(display);
  try {
    const id = await windowTitled(x, 'Corvalent Varnel');
    const close = () => execFileSync(wmClose, [id], { env: { ...process.env, DISPLAY: display } });
    // The window as the X server shows it: WebDriver's own screenshot waits on WebKit drawing a
    // frame for it, which under a loaded machine has hung for minutes.
    const picture = (name) => execFileSync('import', ['-window', id, join(screenshotDir, name)], {
      env: { ...process.env, DISPLAY: display },
    });
    execFileSync(xdndDrop, [id, join(sourceDir, 'resources/sample-statement.pdf')], {
      env: { ...process.env, DISPLAY: display },
    });
    await until('the sample', () => page.run(() => /transactions/.test(document.querySelector('section.card .stage')?.textContent ?? '')));
    const question = () => page.run(() => document.querySelector('[role=alertdialog] p')?.textContent ?? null);
    const answer = (label) => page.run(`() => [...document.querySelectorAll('[role=alertdialog] button')].find((b) => b.textContent === '${label}').click()`);
    const focused = () => page.run(() => document.activeElement?.dataset.cell ?? document.activeElement?.tagName ?? null);
    // Closes the window as its manager does; the page must ask and keep it open, and Cancel too.
    const closeAndCancel = async (picturedAs) => {
      close();
      await until('the question', async () => (await question()) === 'Close and lose the edits of 1 document?');
      assert.equal(running(page.home), true);
      picture(picturedAs);
      await answer('Cancel');
      await until('the question to go', async () => (await question()) === null);
      assert.equal(running(page.home), true);
    };

    // Text typed into a cell and not entered is an edit the window asks about; after Cancel the
    // keyboard is back on the cell, which leaving it for the question entered.
    await page.run(() => document.querySelector('td.editable.description').click());
    await until('the open cell', () => page.run(() => document.activeElement?.tagName === 'INPUT'));
    await page.type('TYPED IN THE WINDOW');
    const cell = await page.run(() => document.activeElement.closest('td').dataset.cell);
    await closeAndCancel('window-close-question-typed.png');
    assert.equal(await focused(), cell);
    assert.equal(await page.run(`() => document.querySelector('td[data-cell="${cell}"]').textContent`), 'TYPED IN THE WINDOW');

    await page.run(() => document.querySelector('td.tools button').click());  // "±": an edit
    await closeAndCancel('window-close-question.png');

    // The pointer rests on the Settings button until its tip shows; the click that opens the
    // dialog takes the tip away, and WebKit's own tooltip never comes (no element has a title).
    const settings = await page.run(() => {
      const r = document.querySelector('button[aria-label="Settings"]').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    });
    const tip = () => page.run(() => {
      const element = document.querySelector('.tip');
      return element && !element.hidden ? element.textContent : null;
    });
    x('mousemove', '--window', id, String(settings.x), String(settings.y));
    await until('the Settings tip', async () => (await tip()) === 'Settings');
    picture('window-settings-tip.png');
    x('click', '1');
    await until('the settings dialog', () => page.run(() => document.querySelector('dialog.settings')?.open === true));
    assert.equal(await tip(), null);
    assert.equal(await page.run(() => document.querySelectorAll('[title]').length), 0);
    picture('window-settings-open.png');
    await page.run(() => document.querySelector('dialog.settings button.primary').click());  // "Done"
    await until('the settings dialog to go', () => page.run(() => !document.querySelector('dialog.settings')));

    close();
    await until('the question again', async () => (await question()) === 'Close and lose the edits of 1 document?');
    answer('Close').catch(() => {});  // the window may be gone before WebDriver answers
    await until('the program to end', () => !running(page.home));
  } finally {
    page.stop();
    xvfb.kill('SIGTERM');
  }
});
