// What the browser tests share: the test host (the real dispatcher, worker and extraction behind
// HTTP on 127.0.0.1), Debian's Chromium driven by playwright-core, and the readers of the files
// the page saves.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

// Temporary folders of this run (homes, saved files), removed when the tests end.
const temporary = [];
process.on('exit', () => temporary.forEach((folder) => rmSync(folder, { recursive: true, force: true })));
export function tempFolder(prefix) {
  const folder = mkdtempSync(join(tmpdir(), prefix));
  temporary.push(folder);
  return folder;
}

export const sourceDir = process.env.VARNEL_SOURCE_DIR ?? join(import.meta.dirname, '../../..');
export const screenshotDir = process.env.VARNEL_UI_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'varnel-ui-shots-'));
mkdirSync(screenshotDir, { recursive: true });

// Starts the test host on a free port with its own home folders; resolves once it printed the
// port it bound. `environment` adds variables (engine and model paths), `options` arguments
// (--model-server). The host answers only requests that carry this run's random token:
// `headers` holds it, and every request made here and by pages of openPage sends it.
export async function startHost(environment = {}, options = []) {
  const home = tempFolder('varnel-ui-home-');
  // A switch-off that cannot be saved is marked in the runtime folder: never the session's.
  mkdirSync(join(home, 'runtime'), { mode: 0o700 });
  // In the environment, not on the command line: other users can read a command line.
  const headers = { 'X-Varnel-Token': randomBytes(32).toString('hex') };
  const command = JSON.parse(process.env.VARNEL_TEST_HOST_COMMAND ?? '[]');
  if (command.length === 0) throw new Error('VARNEL_TEST_HOST_COMMAND is not set');
  const child = spawn(command[0], [...command.slice(1), ...options], {
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CACHE_HOME: join(home, 'cache'),
      XDG_RUNTIME_DIR: join(home, 'runtime'),
      ...environment,
      VARNEL_TEST_HOST_TOKEN: headers['X-Varnel-Token'],
    },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  process.on('exit', () => child.kill('SIGKILL'));  // never outlive the test
  const port = await portOf(child, 'the test host');
  const base = `http://127.0.0.1:${port}`;
  const post = async (path, body) => {
    const response = await fetch(base + path, { method: 'POST', headers, body: JSON.stringify(body) });
    if (!response.ok) throw new Error(`${path}: HTTP ${response.status}`);
    return response.text();
  };
  return {
    base,
    home,
    headers,
    // The answer the next native dialog gives (a list of paths, a path, or null for cancelled).
    queueDialog: (answer) => post('/test/dialog', { answer }),
    drop: (paths) => post('/test/drop', { paths }),
    log: async () => (await fetch(base + '/test/log', { headers })).json(),
    invoke: async (cmd, args = {}) => JSON.parse(await post(`/api/invoke/${cmd}`, args)),
    stop: () => new Promise((resolve) => {
      if (child.exitCode !== null) return resolve();
      child.once('exit', resolve);
      child.kill('SIGTERM');
    }),
  };
}

// The port a program prints on its first line ("4321" or "port 4321").
function portOf(child, what) {
  return new Promise((resolve, reject) => {
    let seen = '';
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      const match = /^\D*?(\d+)\s*$/m.exec(seen);
      if (match) resolve(Number(match[1]));
    });
    child.on('exit', (code) => reject(new Error(`${what} ended with ${code} before it listened: ${seen}`)));
  });
}

// The stand-in model server and update endpoint (tests/model_server) serving the files below
// `root`, slowly enough (`chunkSize` bytes every `delayMs`) to watch a download.
export async function startModelServer(root, { chunkSize = 16384, delayMs = 0 } = {}) {
  const program = process.env.VARNEL_MODEL_SERVER;
  if (!program) throw new Error('VARNEL_MODEL_SERVER is not set');
  const child = spawn(program, ['--root', root, '--chunk-size', String(chunkSize), '--chunk-delay-ms', String(delayMs)], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  process.on('exit', () => child.kill('SIGKILL'));
  const port = await portOf(child, 'the model server');
  return {
    base: `http://127.0.0.1:${port}`,
    stop: () => new Promise((resolve) => {
      if (child.exitCode !== null) return resolve();
      child.once('exit', resolve);
      child.kill('SIGTERM');
    }),
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.VARNEL_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

// The browser contexts of the pages still open. A page left open by a failed test would go on
// taking the host's events (a dropped file would be queued once per open page), so each test
// file closes what is left after every test: afterEach(closeLeftPages).
const openContexts = new Set();
export async function closeLeftPages() {
  const left = [...openContexts];
  openContexts.clear();
  await Promise.all(left.map((context) => context.close().catch(() => {})));
}

// Polls `check` until it holds; fails after `limit` milliseconds naming `what`.
export async function until(what, check, limit = 60000) {
  for (const end = Date.now() + limit; Date.now() < end; await new Promise((resolve) => setTimeout(resolve, 100))) {
    if (await check()) return;
  }
  assert.fail(`waited in vain for ${what}`);
}

// A page of the UI at the window's initial size, once its events can arrive.
export async function openPage(browser, host, viewport = { width: 1080, height: 720 }) {
  // The page's every request (its commands, events, previews, the page itself) carries the token.
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1, extraHTTPHeaders: host.headers });
  openContexts.add(context);
  const page = await context.newPage();
  page.setDefaultTimeout(Number(process.env.VARNEL_UI_WAIT_MS ?? 60000));
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(message.text());
  });
  await page.goto(host.base + '/');
  await page.waitForSelector('html[data-events="open"]');
  return {
    page,
    problems,
    close: () => {
      openContexts.delete(context);
      return context.close();
    },
  };
}

export const shot = (page, name) => page.screenshot({ path: join(screenshotDir, name) });

// The real readers of saved files.
export function readXlsx(path) {
  const script = `
import json, sys, openpyxl
sheet = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
print(json.dumps([[cell.value for cell in row] for row in sheet.iter_rows()], default=str))`;
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, path], { encoding: 'utf8' }));
}

export function libofxDtdDir() {
  for (const dir of ['/usr/share/libofx7/libofx/dtd', '/usr/share/libofx/libofx/dtd', '/usr/share/libofx/dtd']) {
    try {
      execFileSync('test', ['-f', join(dir, 'ofx160.dtd')]);
      return dir;
    } catch {
      // next
    }
  }
  throw new Error('libofx grammars not found: install libofx-dev');
}

export function run(command, args) {
  try {
    return { code: 0, output: execFileSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }) };
  } catch (error) {
    return { code: error.status ?? -1, output: String(error.stdout ?? '') + String(error.stderr ?? '') };
  }
}
