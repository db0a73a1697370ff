// The review screen on a 400-page statement (16,000 rows, bench/make_statement.py), driven as a
// person does, with real pointer and key input: in Chromium through playwright-core against the
// test host (the real commands, worker and extraction behind HTTP), and in the real window of the
// desktop program (bench/ui_window: the program as it ships, with WebDriver automation allowed)
// under a private Xvfb through WebKitWebDriver, the statement dropped on the window over XDND.
// Prints one figure a line:
//
//   drop to table    from the drop to the table of the finished job on screen (the job included)
//   open cell        a click on an amount cell to its focused input
//   per key          a key typed into that input to the frame that shows it (median of all keys)
//   enter to banner  Enter to the closed input and the new banner
//   flip             a click on "±" to the flipped amount
//   remove           a click on "✕" to the new row count
//   scroll to end    the table's box scrolled to its end to the last row drawn in it
//   focus outline    the width of the outline drawn around the focused cell when a click on a cell
//                    is followed by Enter (or Escape) and Down: keys used after the pointer show
//                    where the focus is (goal 2 px, none is 0 px)
//   scroll-up drift  how far the row at the box's centre moves beyond what was scrolled, summed
//                    over 25 steps of 120 px up from the middle of the table, with every tenth
//                    row made 40 px taller than the rows measured so far (as long descriptions
//                    that wrap make them): rows measured above the view must not move it (px)
//   exclude open     a click on "Exclude areas" to the first page image shown (loaded and decoded)
//   web memory       resident memory of the page's web process after all of the above, with the
//                    Exclude dialog open and its images settled
//
// Interaction times run from the input event's own time stamp to the end of the first frame
// that shows the change (laid out and painted), which is what a person waits for; they hold the
// page's whole work for that input and none of the driver's round trips; each is the median of
// several. Usage:
//   VARNEL_BUILD_DIR=build/release bench/ui_bench [chromium] [webkit]
// With VARNEL_UI_BENCH_PICTURES set to a folder, pictures of the table, the edited table and the
// Exclude dialog are saved there as <engine>-<state>.png. With VARNEL_UI_BENCH_TRACE set, each
// measurement also prints a "trace" line: when its input events were stamped and handled, when
// the change was first in the page, the frame that showed it, and the processor time each of
// the engine's processes used meanwhile.
import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

const root = resolve(import.meta.dirname, '..');
const buildDir = resolve(root, process.env.VARNEL_BUILD_DIR ?? 'build/release');
process.env.VARNEL_TEST_HOST_COMMAND ??= JSON.stringify([
  join(buildDir, 'desktop/test_host/varnel-test-host'), '0', '--resources', root,
]);
process.env.VARNEL_SOURCE_DIR ??= root;
// The harness starts the test host and reads the page the way the browser tests do.
const { startHost, tempFolder } = await import('../desktop/ui/e2e/harness.mjs');
const { startWebKitSession } = await import('../desktop/ui/e2e/webkit_session.mjs');
const { chromium } = await import('../desktop/ui/node_modules/playwright-core/index.mjs');

const engines = process.argv.slice(2).length ? process.argv.slice(2) : ['chromium', 'webkit'];
const kRepeats = 5;
const kTyped = '1234.56';
const viewport = { width: 1080, height: 720 };
const children = [];
process.on('exit', () => children.forEach((child) => child.exitCode === null && child.kill('SIGKILL')));
const pause = (ms) => new Promise((done) => setTimeout(done, ms));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const print = (engine, figure, value, unit = 'ms') =>
  console.log(`${engine} ${figure}: ${unit === 'ms' ? value.toFixed(1) : Math.round(value)} ${unit}`);

// ---- In the page -------------------------------------------------------------------------

// Installed in the page: arms a measurement that starts at the next event of a type (or now)
// and ends when a condition holds and the page has been laid out.
function installProbe() {
  if (window.__bench) return;
  const card = () => document.querySelector('section.card[data-job]');
  const amountCell = (row) => card()?.querySelector(`td[data-cell$=":${row}:amount"]`);
  const input = () => (document.activeElement?.classList?.contains('cell-input') ? document.activeElement : null);
  const conditions = {
    inputFocused: () => input() !== null,
    inputValue: (value) => input()?.value === value,
    inputClosed: (bannerBefore) =>
      !document.querySelector('.cell-input') && card()?.querySelector('.banner')?.textContent !== bannerBefore,
    cellText: ([row, text]) => amountCell(row)?.textContent === text,
    stageStarts: (text) => card()?.querySelector('.stage')?.textContent.startsWith(text) === true,
    rowShown: (row) => {
      const cell = amountCell(row);
      const box = card()?.querySelector('.table-box');
      if (!cell || !box) return false;
      const [c, b] = [cell.getBoundingClientRect(), box.getBoundingClientRect()];
      return c.height > 0 && c.top >= b.top && c.bottom <= b.bottom + 1;
    },
    // Loaded is not yet drawable: an engine may decode a large image after the frame that
    // first paints its box. decode() settles once the image can be drawn.
    pageShown: () => {
      const image = document.querySelector('dialog[open] .page-box img');
      if (image === null || !image.complete || image.naturalWidth === 0) return false;
      if (!image.benchDecode) image.benchDecode = image.decode().then(() => { image.benchDecoded = true; }, () => {});
      return image.benchDecoded === true;
    },
  };
  // With the trace on, what happened when: the input events (their own time stamps and when
  // they were handled), the moment the condition first held, the frame that showed it.
  const trace = window.__benchTrace === true;
  const kTraced = ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click', 'keydown', 'input', 'keyup', 'focusin', 'scroll'];
  window.__bench = {
    pending: null,
    marks: [],
    arm(type, name, arg) {
      let start = null;
      const marks = (this.marks = []);
      const mark = (what, at = performance.now()) => trace && marks.push([what, at]);
      const listeners = trace
        ? kTraced.map((t) => {
          const listener = (event) => {
            mark(`${t}-stamp`, event.timeStamp);
            mark(`${t}-handled`);
          };
          window.addEventListener(t, listener, true);
          return [t, listener];
        })
        : [];
      this.pending = new Promise((done, fail) => {
        const limit = setTimeout(() => fail(new Error(`${name} never held`)), 120000);
        let held = false;
        // What a person waits for is the frame that shows the change: the condition holds when
        // a frame begins (its animation callbacks run before it is drawn), and a task queued
        // there runs once that frame has been laid out and painted.
        const frame = () => {
          if (!conditions[name](arg)) {
            requestAnimationFrame(frame);
            return;
          }
          mark('frame');
          setTimeout(() => {
            mark('drawn');
            clearTimeout(limit);
            listeners.forEach(([t, listener]) => window.removeEventListener(t, listener, true));
            held = true;
            done(performance.now() - start);
          }, 0);
        };
        // Only for the trace: when the change itself was made.
        const poll = () => {
          if (held) return;
          if (conditions[name](arg)) mark('held');
          else setTimeout(poll, 0);
        };
        const begin = () => {
          requestAnimationFrame(frame);
          if (trace) poll();
        };
        if (type === 'scroll') {
          const box = card().querySelector('.table-box');
          start = performance.now();
          mark('start', start);
          box.scrollTop = box.scrollHeight;
          begin();
          return;
        }
        const seen = (event) => {
          window.removeEventListener(type, seen, true);
          const now = performance.now();
          start = event.timeStamp > 0 && event.timeStamp <= now && now - event.timeStamp < 1000 ? event.timeStamp : now;
          mark('start', start);
          begin();
        };
        window.addEventListener(type, seen, true);
      });
      return true;
    },
    // The marks of the last measurement, in ms from its start.
    traced() {
      const start = this.marks.find(([what]) => what === 'start')?.[1] ?? 0;
      return this.marks.map(([what, at]) => `${what} ${(at - start).toFixed(1)}`).join(', ');
    },
    // Where to click: the centre of an element, in viewport pixels.
    centre(selector) {
      const element = document.querySelector(selector);
      if (!element) return null;
      element.scrollIntoView({ block: 'nearest' });
      const r = element.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    },
    async drift(step, steps) {
      const box = card().querySelector('.table-box');
      const style = document.createElement('style');
      style.textContent = 'tbody tr[data-row$="3"] td { padding-bottom: 40px }';
      document.head.append(style);
      const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
      // Waits until the row stops moving (the scroll, the rows drawn, their measuring).
      const settle = async (tr) => {
        let last = NaN;
        for (let still = 0, n = 0; still < 3 && n < 60; n++) {
          await frame();
          const top = tr.isConnected ? tr.getBoundingClientRect().top : NaN;
          still = top === last ? still + 1 : 0;
          last = top;
        }
      };
      box.scrollTop = box.scrollHeight / 2;
      await settle(box);
      const edges = box.getBoundingClientRect();
      const [x, y] = [edges.left + edges.width / 2, edges.top + edges.height / 2];
      let total = 0;
      for (let i = 0; i < steps; i++) {
        const tr = document.elementFromPoint(x, y).closest('tr[data-row]');
        const before = tr.getBoundingClientRect().top;
        box.scrollTop -= step;
        await settle(tr);
        const now = card().querySelector(`tr[data-row="${tr.dataset.row}"]`).getBoundingClientRect().top;
        total += Math.abs(now - before - step);
      }
      style.remove();
      return total;
    },
    amount: (row) => amountCell(row)?.textContent ?? null,
    // The outline drawn around the focused cell, in px (0 for none).
    focusOutline: () => {
      const focused = document.activeElement;
      if (!focused?.matches('td[data-cell]')) return -1;
      const style = getComputedStyle(focused);
      return style.outlineStyle === 'none' ? 0 : parseFloat(style.outlineWidth);
    },
    banner: () => card()?.querySelector('.banner')?.textContent ?? null,
    stage: () => card()?.querySelector('.stage')?.textContent ?? null,
    loadedImages: () => [...document.querySelectorAll('dialog[open] .page-box img')].filter((i) => i.complete && i.naturalWidth > 0).length,
  };
}

// ---- Drivers: the same few moves in both engines -------------------------------------------

async function chromiumDriver() {
  const host = await startHost();
  await host.invoke('set_onboarded', { on: true });
  const marker = randomBytes(8).toString('hex');
  const browser = await chromium.launch({
    executablePath: process.env.VARNEL_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', `--varnel-bench=${marker}`,
    ],
  });
  // The host answers only requests that carry the run's token.
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1, extraHTTPHeaders: host.headers });
  const page = await context.newPage();
  page.setDefaultTimeout(180000);
  await page.goto(host.base + '/');
  await page.waitForSelector('html[data-events="open"]');
  return {
    drop: (path) => host.drop([path]),
    run: (fn, arg) => page.evaluate(fn, arg),
    click: (x, y) => page.mouse.click(x, y),
    move: (x, y) => page.mouse.move(x, y),
    key: (key) => page.keyboard.press(key),
    picture: async () => page.screenshot(),
    rootPid: processWith(`--varnel-bench=${marker}`),
    // The renderer processes of this browser (found by the marker on its command line).
    webProcesses: () => descendants(processWith(`--varnel-bench=${marker}`)).filter((pid) => commandLine(pid).includes('--type=renderer')),
    close: async () => {
      await browser.close();
      await host.stop();
    },
  };
}

async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  children.push(xvfb);
  return new Promise((done, fail) => {
    let seen = '';
    xvfb.stdout.on('data', (chunk) => {
      seen += chunk;
      if (seen.endsWith('\n')) done(`:${seen.trim()}`);
    });
    xvfb.on('exit', (code) => fail(new Error(`Xvfb ended with ${code}`)));
  });
}

const kWebDriverKeys = { Enter: '\uE007', Escape: '\uE00C', ArrowDown: '\uE015' };
async function webkitDriver() {
  const display = await startXvfb();
  // The program's own files go to a scratch home, with setup marked as done.
  const { call, at, environment, driver } = await startWebKitSession({
    display, binary: join(buildDir, 'bench/ui_window'), home: tempFolder('varnel-ui-bench-home-'), children,
  });
  const pointer = (actions) =>
    call('POST', at('/actions'), {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }],
    });
  const run = (fn, arg) =>
    call('POST', at('/execute/async'), {
      script: `const done = arguments[arguments.length - 1];
        Promise.resolve((${fn}).call(null, arguments[0])).then(done, (e) => done({ benchError: String(e) }));`,
      args: [arg ?? null],
    }).then((value) => {
      if (value && value.benchError) throw new Error(value.benchError);
      return value;
    });
  for (const end = Date.now() + 60000; !(await run(() => typeof window.__varnelEvent === 'function')); await pause(50)) {
    if (Date.now() > end) throw new Error('the page never listened for events');
  }
  const x = (...args) => execFileSync(args[0], args.slice(1), { env: environment, encoding: 'utf8' });
  const window = x('xdotool', 'search', '--onlyvisible', '--name', '^Corvalent Varnel$').split('\n')[0];
  return {
    drop: (path) => x(join(buildDir, 'desktop/shell/xdnd_drop'), window, path),
    run,
    click: (x, y) => pointer([
      { type: 'pointerMove', duration: 0, origin: 'viewport', x, y },
      { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 },
    ]),
    move: (x, y) => pointer([{ type: 'pointerMove', duration: 0, origin: 'viewport', x, y }]),
    key: (key) => {
      const value = kWebDriverKeys[key] ?? key;
      return call('POST', at('/actions'), {
        actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value }, { type: 'keyUp', value }] }],
      });
    },
    picture: async () => Buffer.from(await call('GET', at('/screenshot')), 'base64'),
    rootPid: driver.pid,
    webProcesses: () => descendants(driver.pid).filter((pid) => commandLine(pid).includes('WebKitWebProcess')),
    close: async () => {
      await call('DELETE', at('')).catch(() => {});
      driver.kill('SIGTERM');
    },
  };
}

// ---- Processes ------------------------------------------------------------------------------

function commandLine(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ');
  } catch {
    return '';
  }
}

function processWith(text) {
  for (const name of readdirSync('/proc')) {
    if (/^\d+$/.test(name) && commandLine(name).includes(text) && !commandLine(name).includes('--type=')) return Number(name);
  }
  return -1;
}

function descendants(pid) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone
    }
  }
  const found = [];
  let frontier = [pid];
  while (frontier.length) {
    const next = [];
    for (const [child, parent] of parents) if (frontier.includes(parent)) next.push(child);
    found.push(...next);
    frontier = next;
  }
  return found;
}

// For the trace: processor time (user and system, ms) of the driver's processes, by pid.
function processTimes(driver) {
  const times = new Map();
  for (const pid of descendants(driver.rootPid)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      times.set(pid, [name, ((Number(fields[11]) + Number(fields[12])) * 1000) / 100]);
    } catch {
      // gone
    }
  }
  return times;
}

const residentMb = (pid) => {
  try {
    const match = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return match ? Number(match[1]) / 1024 : 0;
  } catch {
    return 0;
  }
};

// ---- The session ----------------------------------------------------------------------------

const pictures = process.env.VARNEL_UI_BENCH_PICTURES;
async function picture(driver, engine, state) {
  if (!pictures) return;
  mkdirSync(pictures, { recursive: true });
  writeFileSync(join(pictures, `${engine}-${state}.png`), await driver.picture());
}

const tracing = Boolean(process.env.VARNEL_UI_BENCH_TRACE);
async function measure(driver, type, name, arg, action) {
  await driver.run(([t, n, a]) => window.__bench.arm(t, n, a), [type, name, arg]);
  const before = tracing ? processTimes(driver) : null;
  await action();
  const took = await driver.run(() => window.__bench.pending);
  if (tracing) {
    const after = processTimes(driver);
    const used = [...after].map(([pid, [name, ms]]) => [name, ms - (before.get(pid)?.[1] ?? 0)]).filter(([, ms]) => ms > 0);
    console.log(`trace ${driver.engine} ${name}: ${took.toFixed(1)} ms: ${await driver.run(() => window.__bench.traced())}` +
      ` | processor time: ${used.map(([n, ms]) => `${n} ${ms} ms`).join(', ')}`);
  }
  return took;
}

async function clickOn(driver, selector) {
  const point = await driver.run((s) => window.__bench.centre(s), selector);
  if (!point) throw new Error(`nothing at ${selector}`);
  await driver.click(point.x, point.y);
}

async function until(driver, what, check, arg = null, limit = 600000) {
  for (const end = Date.now() + limit; Date.now() < end; await pause(25)) if (await driver.run(check, arg)) return;
  throw new Error(`waited in vain for ${what}`);
}

async function session(engine, statement) {
  const driver = engine === 'chromium' ? await chromiumDriver() : await webkitDriver();
  try {
    driver.engine = engine;
    if (tracing) await driver.run(() => { window.__benchTrace = true; });
    await driver.run(installProbe);

    const dropped = performance.now();
    await driver.drop(statement);
    await until(driver, 'the table', () =>
      /^16000 transactions/.test(document.querySelector('section.card[data-job] .stage')?.textContent ?? '') &&
      document.querySelector('section.card[data-job] td[data-cell$=":0:amount"]') !== null);
    await driver.run(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));
    print(engine, 'drop to table', performance.now() - dropped);
    await picture(driver, engine, 'table');

    const figures = { open: [], key: [], enter: [], flip: [], remove: [] };
    for (let repeat = 0; repeat < kRepeats; repeat++) {
      const row = 1 + repeat;
      const cell = `section.card[data-job] td[data-cell$=":${row}:amount"]`;
      const bannerBefore = await driver.run(() => window.__bench.banner());
      figures.open.push(await measure(driver, 'click', 'inputFocused', null, () => clickOn(driver, cell)));
      if (repeat === 0) await picture(driver, engine, 'open-cell');
      for (let typed = 1; typed <= kTyped.length; typed++) {
        const key = kTyped[typed - 1];
        figures.key.push(await measure(driver, 'keydown', 'inputValue', kTyped.slice(0, typed), () => driver.key(key)));
      }
      figures.enter.push(await measure(driver, 'keydown', 'inputClosed', bannerBefore, () => driver.key('Enter')));

      const amount = await driver.run((r) => window.__bench.amount(r), row);
      const flipped = amount.startsWith('-') ? amount.slice(1) : `-${amount}`;
      const tools = `section.card[data-job] td[data-cell$=":${row}:amount"] ~ td.tools`;
      const hover = await driver.run((s) => window.__bench.centre(s), tools);
      await driver.move(hover.x, hover.y);
      figures.flip.push(await measure(driver, 'click', 'cellText', [row, flipped], () =>
        clickOn(driver, `${tools} button:first-child`)));
      const count = Number((await driver.run(() => window.__bench.stage())).split(' ')[0]);
      figures.remove.push(await measure(driver, 'click', 'stageStarts', `${count - 1} transactions`, () =>
        clickOn(driver, `${tools} button:last-child`)));
      await driver.move(0, 0);
      // A row tool of a row that a removal moved ignores clicks for half a second.
      await pause(600);
    }
    await picture(driver, engine, 'edited');
    print(engine, 'open cell', median(figures.open));
    print(engine, 'per key', median(figures.key));
    print(engine, 'enter to banner', median(figures.enter));
    print(engine, 'flip', median(figures.flip));
    print(engine, 'remove', median(figures.remove));

    for (const [row, key] of [[8, 'Enter'], [10, 'Escape']]) {
      await clickOn(driver, `section.card[data-job] td[data-cell$=":${row}:description"]`);
      await until(driver, 'the open cell', () => document.activeElement?.classList.contains('cell-input'));
      await driver.key(key);
      await driver.key('ArrowDown');
      const next = `:${row + 1}:description`;
      await until(driver, 'the next cell focused', (n) => document.activeElement?.dataset.cell?.endsWith(n) === true, next);
      await driver.run(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));
      if (key === 'Enter') await picture(driver, engine, 'keys-after-click');
      print(engine, `focus outline after click, ${key}, Down`, await driver.run(() => window.__bench.focusOutline()), 'px');
    }

    const last = 16000 - kRepeats - 1;
    print(engine, 'scroll to end', await measure(driver, 'scroll', 'rowShown', last, async () => {}));
    await picture(driver, engine, 'end');
    print(engine, 'scroll-up drift', await driver.run(() => window.__bench.drift(120, 25)), 'px');
    await driver.run(() => {
      document.querySelector('section.card[data-job] .table-box').scrollTop = 0;
    });

    const exclude = 'section.card[data-job] .card-actions > button';
    print(engine, 'exclude open', await measure(driver, 'click', 'pageShown', null, () => clickOn(driver, exclude)));
    // The images the dialog loads settle before the memory is read.
    let loaded = -1;
    for (let still = 0; still < 8; await pause(250)) {
      const now = await driver.run(() => window.__bench.loadedImages());
      still = now === loaded ? still + 1 : 0;
      loaded = now;
    }
    await picture(driver, engine, 'exclude');
    // Layout the engine alone decides (WebKitGTK draws a select in the desktop theme's height):
    // how far the page column scrolls sideways and the dialog scrolls at all (both 0), and the
    // format menu's height beside the "Save" button's.
    const layout = await driver.run(() => {
      const dialog = document.querySelector('dialog.exclude');
      const column = dialog.querySelector('.pages');
      const height = (selector) => document.querySelector(selector).getBoundingClientRect().height;
      return {
        sideways: column.scrollWidth - column.clientWidth,
        dialog: dialog.scrollHeight - dialog.clientHeight,
        menu: height('section.card[data-job] .save select'),
        button: height('section.card[data-job] .save button'),
      };
    });
    print(engine, 'exclude column sideways', layout.sideways, 'px');
    print(engine, 'exclude dialog overflow', layout.dialog, 'px');
    print(engine, 'format menu height', layout.menu, `px (Save ${layout.button} px)`);
    const memory = Math.max(0, ...driver.webProcesses().map(residentMb));
    print(engine, 'web memory', memory, 'MB');
  } finally {
    await driver.close();
  }
}

const scratch = tempFolder('varnel-ui-bench-');
const statement = join(scratch, 'statement_400_pages.pdf');
execFileSync('/usr/bin/python3', [join(root, 'bench/make_statement.py'), '400', statement]);
for (const engine of engines) {
  if (!['chromium', 'webkit'].includes(engine)) throw new Error(`unknown engine ${engine}: chromium or webkit`);
  await session(engine, statement);
}
process.exit(0);
