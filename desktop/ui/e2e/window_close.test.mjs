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
import { children, pause, startXvfb, until, windowTitled, xdotool } from './x_window.mjs';

// The window program, and the tools that close it and drop files on it, as the build made them.
const { VARNEL_UI_WINDOW: program, VARNEL_WM_CLOSE: wmClose, VARNEL_XDND_DROP: xdndDrop } = process.env;

// The window's page through WebKitWebDriver: `run(fn)` runs fn in the page and gives its value.
async function startWindow(display) {
  const home = tempFolder('varnel-window-close-');
  const { call, at, driver } = await startWebKitSession({ display, binary: program, home, children });
  const run = (fn) => call('POST', at('/execute/sync'), { script: `return (${fn})()`, args: [] });
  await until('the page', () => run(() => typeof window.__varnelEvent === 'function'));
  return { run, home, stop: () => driver.kill('SIGTERM') };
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
    await page.run(() => document.querySelector('td.tools button').click());  // "±": an edit
    const question = () => page.run(() => document.querySelector('[role=alertdialog] p')?.textContent ?? null);
    const answer = (label) => page.run(`() => [...document.querySelectorAll('[role=alertdialog] button')].find((b) => b.textContent === '${label}').click()`);

    close();
    await until('the question', async () => (await question()) === 'Close and lose the edits of 1 document?');
    assert.equal(running(page.home), true);
    picture('window-close-question.png');
    await answer('Cancel');
    await pause(1000);
    assert.equal(await question(), null);
    assert.equal(running(page.home), true);

    close();
    await until('the question again', async () => (await question()) === 'Close and lose the edits of 1 document?');
    answer('Close').catch(() => {});  // the window may be gone before WebDriver answers
    await until('the program to end', () => !running(page.home));
  } finally {
    page.stop();
    xvfb.kill('SIGTERM');
  }
});
