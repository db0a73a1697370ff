// The screenshots of docs/screenshots/ (README.md, and under the same names the AppStream
// metadata), made by scripts/screenshots from this build's Debian package: the program runs from
// /usr as apt puts it (the package is laid over /usr in a private mount namespace) in its real
// window in a private X server, with a new user's folders, so each picture shows what an installed
// copy of this build shows. Not a test of its own: every state it photographs is tested
// elsewhere; it only fails when the window never reaches a state.
//
// The window is driven as installed.test.mjs drives it: where a button is, is measured in
// Chromium on the same page at the window's size against the test host in the same state.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { tempFolder } from './harness.mjs';
import { children, measurePlaces, pause, startXvfb, until, windowTitled, xdotool } from './x_window.mjs';

const output = process.env.VARNEL_SCREENSHOTS;
assert.ok(output, 'VARNEL_SCREENSHOTS must name the folder the pictures go to');
// The pictures show the user's model folder: a home folder as a user has one, made in the
// private tmpfs that scripts/screenshots puts over /home.
const home = process.env.VARNEL_SCREENSHOTS_HOME;
assert.ok(home, 'VARNEL_SCREENSHOTS_HOME must name the new user\'s home folder');
const program = '/usr/bin/varnel-desktop-app';
assert.ok(existsSync(program), `${program} is missing: run this through scripts/screenshots`);
// The main screen and the wizard at the window's first size; the settings dialog taller, so
// that it shows whole without scrolling.
const size = { width: 1080, height: 720 };
const settingsSize = { width: 1080, height: 1000 };

test('the screenshots of this build', async () => {
  const { sample } = await measurePlaces(size);
  const places = { ...(await measurePlaces(settingsSize)), sample };
  mkdirSync(join(home, '.config/Claude'), { recursive: true });
  const runtime = tempFolder('varnel-screenshots-runtime-');
  chmodSync(runtime, 0o700);

  const { xvfb, display } = await startXvfb('1280x1100');
  const onDisplay = { ...process.env, DISPLAY: display };
  const x = xdotool(display);
  let log = '';
  const running = spawn(program, [], {
    cwd: home,
    env: {
      PATH: process.env.PATH,
      DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS,
      DISPLAY: display,
      NO_AT_BRIDGE: '1',
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
      HOME: home,
      XDG_RUNTIME_DIR: runtime,
      // The build's own API address never resolves: the update check and the usage statistics
      // fail as they do there, without a name lookup leaving the machine.
      CORVALENT_API_BASE: 'http://127.0.0.1:9',
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  children.push(running);
  running.stderr.on('data', (chunk) => (log += chunk));
  try {
    const window = await windowTitled(x, 'Corvalent Varnel');
    const snap = (name) => execFileSync('import', ['-window', window, join(output, name)], { env: onDisplay });
    const resize = async (to) => {
      x('windowsize', '--sync', window, String(to.width), String(to.height));
      await until(`the window at ${to.width}x${to.height}`, () =>
        new RegExp(`Width: ${to.width}\\s+Height: ${to.height}`).test(
          execFileSync('xwininfo', ['-id', window], { env: onDisplay, encoding: 'utf8' })));
    };
    // A page of one colour compresses to a few hundred bytes; a drawn page does not. Drawing
    // follows a change a moment later, so a picture is taken once two in a row agree.
    const settled = async (name, drawn = () => true) => {
      let last = '';
      await until(`${name} to be drawn`, async () => {
        snap(name);
        const bytes = statSync(join(output, name)).size;
        const same = `${bytes}` === last;
        last = `${bytes}`;
        if (!same || bytes < 20000 || !drawn(bytes)) {
          await pause(300);
          return false;
        }
        return true;
      });
      return statSync(join(output, name)).size;
    };
    await resize(size);
    x('mousemove', '--window', window, '5', '5');
    x('windowfocus', '--sync', window);

    // The first start opens the setup wizard; its primary button has the focus, and Enter goes
    // Welcome -> Downloads -> Ready -> done.
    await settled('wizard.png');
    x('key', 'Return');
    await pause(700);
    await settled('wizard.png');
    const marker = join(home, '.config/com.corvalent.varnel/onboarded');
    await until('the end of setup', async () => {
      if (existsSync(marker)) return true;
      x('key', 'Return');
      await pause(700);
      return existsSync(marker);
    });

    const empty = await settled('main-reconciled.png');
    x('mousemove', '--window', window, String(places.sample.x), String(places.sample.y), 'click', '1');
    await until('the sample to be read', () => /job 1 (finished|failed)/.test(log));
    assert.match(log, /job 1 finished/);
    x('mousemove', '--window', window, '5', '5');
    // The table compresses far less than the empty page.
    await settled('main-reconciled.png', (bytes) => bytes > 1.3 * empty);

    await resize(settingsSize);
    const plain = await settled('settings.png');
    x('mousemove', '--window', window, String(places.settings.x), String(places.settings.y), 'click', '1');
    await settled('settings.png', (bytes) => bytes !== plain);
    const claudeConfig = join(home, '.config/Claude/claude_desktop_config.json');
    // A click before the panel has its state lands on its text and does nothing; once the file
    // is there, no second click may follow (it would be "Disconnect").
    await until('the entry in the Claude Desktop configuration', async () => {
      x('mousemove', '--window', window, String(places.connect.x), String(places.connect.y), 'click', '1');
      for (const end = Date.now() + 5000; Date.now() < end; await pause(100)) if (existsSync(claudeConfig)) return true;
      return false;
    });
    x('mousemove', '--window', window, '5', '5');
    await pause(500);
    await settled('settings.png');
  } finally {
    if (running.exitCode === null) running.kill('SIGTERM');
    xvfb.kill('SIGTERM');
  }
  console.log(`screenshots in ${output}`);
});
