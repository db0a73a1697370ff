// What the tests of the real window share: a private X server, the child processes a test starts
// (ended whatever way the test ends), xdotool on that server, and the window's place in it.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after } from 'node:test';
import { launchBrowser, openPage, startHost, until as untilIn } from './harness.mjs';

// Every child a test starts goes here: killed when the test file ends, also after a failure.
export const children = [];
process.on('exit', () => children.forEach((child) => child.kill('SIGKILL')));
after(() => children.forEach((child) => child.exitCode === null && child.kill('SIGKILL')));

export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The harness's wait, allowing a real window the 90 s a loaded machine can take by default.
export const until = (what, check, limit = 90000) => untilIn(what, check, limit);

// A private X server of the given screen size ("1280x800"), on the first free display.
// -noreset: a server that resets when its last client leaves refuses connections meanwhile, and
// xdotool connects anew for every command. `said` keeps the end of what the server wrote.
export async function startXvfb(screen) {
  const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', `${screen}x24`, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  children.push(xvfb);
  const said = { text: '' };
  xvfb.stderr.on('data', (chunk) => (said.text = (said.text + chunk).slice(-4000)));
  const display = await new Promise((resolve, reject) => {
    let seen = '';
    xvfb.stdout.on('data', (chunk) => {
      seen += chunk;
      if (seen.endsWith('\n')) resolve(`:${seen.trim()}`);
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  return { xvfb, display, said };
}

// xdotool on `display`: x('key', 'Return') runs it and gives what it printed.
export const xdotool = (display) => (...args) =>
  execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });

// The id of the first visible window whose title is `title` exactly, or '' when none is shown.
export function visibleWindow(x, title) {
  try {
    return x('search', '--onlyvisible', '--name', `^${title}$`).split('\n')[0];
  } catch {
    return '';
  }
}

// Waits until a window titled `title` shows, and gives its id.
export async function windowTitled(x, title, limit = 90000) {
  let window = '';
  await until(`the window "${title}"`, () => /^\d+$/.test((window = visibleWindow(x, title))), limit);
  return window;
}

// The centre of what `locator` finds on a page measured in Chromium, in the page's pixels: where
// the same page in the window takes the click.
export async function centreOf(locator) {
  const box = await locator.boundingBox();
  return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
}

// The colour of one pixel of a window as the X server shows it, as [red, green, blue].
export function pixelOf(display, window, { x, y }) {
  const text = execFileSync('import', ['-window', window, '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-'], {
    env: { ...process.env, DISPLAY: display }, encoding: 'utf8',
  });
  const hex = /#([0-9A-Fa-f]{6})/.exec(text)?.[1];
  if (!hex) throw new Error(`no pixel in: ${text}`);
  return [0, 2, 4].map((at) => parseInt(hex.slice(at, at + 2), 16));
}

// Whether two colours are the same up to the rounding of the engines' drawing.
export const sameColour = (a, b) => a.every((value, index) => Math.abs(value - b[index]) <= 6);

// A point inside the padding of what `locator` finds (left of its text, halfway down), in the
// page's pixels, and the background colour the style sheet gives it there, as [red, green, blue]:
// what the window shows at that point once the same thing is drawn there, undimmed.
export async function paddingPoint(locator) {
  const box = await locator.boundingBox();
  const colour = await locator.evaluate((element) => getComputedStyle(element).backgroundColor);
  const [red, green, blue] = colour.match(/\d+/g).map(Number);
  return { x: Math.round(box.x + 4), y: Math.round(box.y + box.height / 2), colour: [red, green, blue] };
}

// Where the buttons of a window of `size` are, measured in Chromium: the sample button and the
// settings button on the main page, and "Connect" in the settings dialog with Claude Desktop's
// folder present.
export async function measurePlaces(size) {
  const host = await startHost();
  const browser = await launchBrowser();
  try {
    await host.invoke('set_onboarded', { on: true });
    mkdirSync(join(host.home, 'config/Claude'), { recursive: true });
    const { page, close } = await openPage(browser, host, size);
    const sample = await centreOf(page.getByRole('button', { name: 'Try it with a sample statement' }));
    const settingsButton = page.getByRole('button', { name: 'Settings' });
    const settings = await centreOf(settingsButton);
    await settingsButton.click();
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    await until('the MCP status', async () => (await dialog.locator('.mcp-state').textContent()) === 'Claude Desktop');
    const connect = await centreOf(dialog.getByRole('button', { name: 'Connect' }));
    await close();
    return { sample, settings, connect };
  } finally {
    await browser.close();
    await host.stop();
  }
}
