// The desktop program of the Debian package, unpacked (not installed) into a scratch root and
// started in a private X server (inside dbus-run-session) with the checkout and the build folder
// out of its reach (packaging/out_of_reach.sh), the way it starts from the applications menu:
// its window carries the program's icon, the MCP panel registers the unpacked varnel-mcp, the
// sample statement it ships is read, and nothing is written beside the program. The picture
// installed-window.png is kept with the other screenshots.
//
// The window is driven with xdotool; where a button is, is measured in Chromium on the same page
// at the window's size against the test host in the same state (as window.test.mjs does).
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { screenshotDir, tempFolder } from './harness.mjs';
import { children, measurePlaces, pause, startXvfb, until, windowTitled, xdotool } from './x_window.mjs';

const size = { width: 1080, height: 1400 };  // the settings dialog fits without scrolling
const deb = process.env.VARNEL_PACKAGE;
const outOfReach = process.env.VARNEL_OUT_OF_REACH;
const hidden = JSON.parse(process.env.VARNEL_OUT_OF_REACH_FOLDERS ?? '[]');
assert.ok(deb && outOfReach && hidden.length > 0,
  'VARNEL_PACKAGE, VARNEL_OUT_OF_REACH and VARNEL_OUT_OF_REACH_FOLDERS must be set');

// Every entry below `folder` with its kind, size, mode and time of change: a write shows.
function listing(folder) {
  const lines = [];
  const walk = (path) => {
    for (const name of readdirSync(path).sort()) {
      const entry = join(path, name);
      const stat = lstatSync(entry);
      lines.push(`${entry} ${stat.mode.toString(8)} ${stat.size} ${stat.mtimeMs} ${stat.ctimeMs}`);
      if (stat.isDirectory()) walk(entry);
    }
  };
  walk(folder);
  return lines;
}

test('the unpacked desktop program: its icon, its MCP server, the sample it ships', async () => {
  const places = await measurePlaces(size);
  const work = tempFolder('varnel-installed-window-');
  const root = join(work, 'root');
  execFileSync('dpkg-deb', ['--extract', deb, root]);
  const program = join(root, 'usr/lib/corvalent-varnel');
  const home = join(work, 'home');
  for (const folder of ['config/com.corvalent.varnel', 'config/Claude', 'data', 'cache', 'runtime'])
    mkdirSync(join(home, folder), { recursive: true });
  chmodSync(join(home, 'runtime'), 0o700);
  writeFileSync(join(home, 'config/com.corvalent.varnel/onboarded'), '1');  // no setup wizard
  const before = listing(root);

  const { xvfb, display } = await startXvfb('1280x1500');
  const onDisplay = { ...process.env, DISPLAY: display };
  const x = xdotool(display);
  let log = '';
  // The desktop entry's command and icon, as the applications menu uses them: the command is
  // the package's link in usr/bin (no document: "%F" stands for none), the icon one of its own.
  const entry = readFileSync(join(root, 'usr/share/applications/com.corvalent.varnel.desktop'), 'utf8');
  const command = /^Exec=(\S+) %F$/m.exec(entry)?.[1];
  assert.ok(command && existsSync(join(root, 'usr/bin', command)), entry);
  const iconName = /^Icon=(.+)$/m.exec(entry)?.[1];
  for (const side of [32, 128, 256])
    assert.ok(existsSync(join(root, `usr/share/icons/hicolor/${side}x${side}/apps/${iconName}.png`)), `${iconName} ${side}`);
  const running = spawn(outOfReach, [...hidden, '--', join(root, 'usr/bin', command)], {
    cwd: home,
    env: {
      PATH: process.env.PATH,
      DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS,
      DISPLAY: display,
      NO_AT_BRIDGE: '1',
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
      HOME: home,
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CACHE_HOME: join(home, 'cache'),
      XDG_RUNTIME_DIR: join(home, 'runtime'),
      CORVALENT_API_BASE: 'http://127.0.0.1:9',  // telemetry and the update check go nowhere
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  children.push(running);
  running.stderr.on('data', (chunk) => (log += chunk));
  try {
    const window = await windowTitled(x, 'Corvalent Varnel');

    // The icon, at each size the installer ships.
    const icon = execFileSync('xprop', ['-len', '1000000', '-id', window, '_NET_WM_ICON'], { env: onDisplay, encoding: 'utf8' });
    for (const side of [32, 128, 256]) assert.ok(icon.includes(`Icon (${side} x ${side})`), icon.slice(0, 300));

    x('windowsize', '--sync', window, String(size.width), String(size.height));
    const picture = join(screenshotDir, 'installed-window.png');
    const snap = () => execFileSync('import', ['-window', window, picture], { env: onDisplay });
    const pixel = (at) => /#[0-9A-F]{6}/.exec(execFileSync('import',
      ['-window', window, '-crop', `1x1+${at.x}+${at.y}`, '-depth', '8', 'txt:-'], { env: onDisplay, encoding: 'utf8' }))?.[0];
    // A window of one colour compresses to a few hundred bytes; the drawn page does not.
    await until('the page to be drawn at its new size', () => {
      snap();
      return /Height: 1400/.test(execFileSync('xwininfo', ['-id', window], { env: onDisplay, encoding: 'utf8' })) &&
        lstatSync(picture).size > 20000;
    });
    x('mousemove', '--window', window, '5', '5');

    // Settings, then "Connect": the entry it writes for Claude Desktop is the MCP snippet itself.
    const corner = { x: 8, y: size.height - 8 };  // page background, dimmed while a dialog is open
    const background = pixel(corner);
    x('mousemove', '--window', window, String(places.settings.x), String(places.settings.y), 'click', '1');
    await until('the settings dialog', () => pixel(corner) !== background);
    const claudeConfig = join(home, 'config/Claude/claude_desktop_config.json');
    // A click before the panel has its state lands on its text and does nothing; once the file
    // is there, no second click may follow (it would be "Disconnect").
    await until('the entry in the Claude Desktop configuration', async () => {
      x('mousemove', '--window', window, String(places.connect.x), String(places.connect.y), 'click', '1');
      for (const end = Date.now() + 5000; Date.now() < end; await pause(100)) if (existsSync(claudeConfig)) return true;
      return false;
    });
    const server = join(program, 'varnel-mcp');
    assert.equal(readFileSync(claudeConfig, 'utf8'),
      JSON.stringify({ mcpServers: { 'corvalent-varnel': { command: server } } }, null, 2));
    x('key', 'Escape');
    await until('the dialog to close', () => pixel(corner) === background);

    snap();
    const empty = lstatSync(picture).size;
    x('mousemove', '--window', window, String(places.sample.x), String(places.sample.y), 'click', '1');
    await until('the sample to be read', () => /job 1 (finished|failed)/.test(log));
    assert.match(log, /job 1 finished/);
    // The window with the table compresses far less than the empty page (some 110 kB against
    // 68 kB at this size).
    await until('the result to be drawn', () => {
      snap();
      return lstatSync(picture).size > 1.3 * empty;
    });

    running.kill('SIGTERM');
    const code = await new Promise((resolve) =>
      (running.exitCode !== null ? resolve(running.exitCode) : running.once('exit', resolve)));
    assert.equal(code, 0, log);
    assert.deepEqual(listing(root), before, 'the program wrote beside itself');
  } finally {
    if (running.exitCode === null) running.kill('SIGKILL');
    xvfb.kill('SIGTERM');
  }
});
