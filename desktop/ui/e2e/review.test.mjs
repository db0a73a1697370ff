// The review screen as a person works it, in Debian's Chromium against the test host: a long
// statement (drawn by bench/make_statement.py) in a table that draws only the rows in view, the
// keyboard and the pointer at speed, cell edits the page refuses, hostile document text, and the
// Exclude dialog and setup wizard on short windows.
import assert from 'node:assert/strict';
import { copyFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { closeLeftPages, launchBrowser, openPage, run, shot, sourceDir, startHost, tempFolder } from './harness.mjs';

const sample = join(sourceDir, 'resources/sample-statement.pdf');
const kPages = 12;  // 480 rows, more than the page draws whole
const kRows = kPages * 40;

let host;
let browser;
let long;
before(async () => {
  long = join(tempFolder('varnel-ui-long-'), 'statement_12_pages.pdf');
  const made = run('/usr/bin/python3', [join(sourceDir, 'bench/make_statement.py'), String(kPages), long]);
  assert.equal(made.code, 0, made.output);
  host = await startHost();
  await host.invoke('set_onboarded', { on: true });
  browser = await launchBrowser();
});
afterEach(closeLeftPages);
after(async () => {
  await browser?.close();
  await host?.stop();
});

async function read(page, path, stage = / transactions · text PDF \(exact\)/) {
  await host.drop([path]);
  const card = page.locator('section.card[data-job]').first();
  await card.locator('.stage', { hasText: stage }).waitFor();
  return card;
}

const cell = (card, row, field) => card.locator(`td[data-cell$=":${row}:${field}"]`);
const frames = (page, count = 2) =>
  page.evaluate((n) => new Promise((done) => {
    const next = (left) => (left === 0 ? done() : requestAnimationFrame(() => next(left - 1)));
    next(n);
  }), count);

// Where a cell is against its table's box and the box's sticky header.
const placeOf = (locator) =>
  locator.evaluate((element) => {
    const box = element.closest('.table-box');
    const head = box.querySelector('thead th').getBoundingClientRect();
    const outer = box.getBoundingClientRect();
    const inner = element.getBoundingClientRect();
    return { clearOfHead: inner.top >= head.bottom - 0.5, inBox: inner.bottom <= outer.bottom + 0.5 };
  });

test('a long statement draws the rows in view, scrolls to its last row and edits there', async () => {
  const { page, problems, close } = await openPage(browser, host);
  const card = await read(page, long);
  assert.equal(await card.locator('.stage').textContent(), `${kRows} transactions · text PDF (exact)`);
  const drawn = await card.locator('tbody tr[data-row]').count();
  assert.ok(drawn > 10 && drawn < 60, `${drawn} rows drawn`);

  const box = card.locator('.table-box');
  await box.evaluate((element) => (element.scrollTop = element.scrollHeight));
  const last = cell(card, kRows - 1, 'amount');
  await last.waitFor();
  assert.deepEqual(await placeOf(last), { clearOfHead: true, inBox: true });
  assert.equal(await card.locator('tbody tr[data-row="0"]').count(), 0);
  // The header stays where it was.
  const head = await card.locator('thead th').first().boundingBox();
  const outer = await box.boundingBox();
  assert.ok(Math.abs(head.y - outer.y) < 2, `header at ${head.y}, box at ${outer.y}`);

  const banner = card.locator('.banner').first();
  const before = await banner.textContent();
  const amount = await last.textContent();
  await last.click();
  await page.keyboard.type('0');
  await page.keyboard.press('Enter');
  assert.equal(await last.textContent(), '0.00');
  assert.notEqual(await banner.textContent(), before);
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.cell), await last.getAttribute('data-cell'));
  await last.click();
  await page.keyboard.type(amount);
  await page.keyboard.press('Enter');
  assert.equal(await banner.textContent(), before);
  await shot(page, 'long-statement-end.png');
  assert.deepEqual(problems, []);
  await close();
});

test('Down and Up move between the cells of a column, clear of the sticky header', async () => {
  const { page, close } = await openPage(browser, host);
  const card = await read(page, long);
  await cell(card, 0, 'description').focus();
  for (let row = 1; row <= 30; row++) {
    await page.keyboard.press('ArrowDown');
    const focused = cell(card, row, 'description');
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.cell), await focused.getAttribute('data-cell'));
    assert.deepEqual(await placeOf(focused), { clearOfHead: true, inBox: true }, `row ${row}`);
  }
  for (let row = 29; row >= 0; row--) {
    await page.keyboard.press('ArrowUp');
    assert.deepEqual(await placeOf(cell(card, row, 'description')), { clearOfHead: true, inBox: true }, `row ${row}`);
  }
  // Tab still walks the row: date, description, amount, then its tools.
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.cell), await cell(card, 0, 'amount').getAttribute('data-cell'));
  await close();
});

test('a click on the next cell right after Enter keeps that cell\'s input', async () => {
  const { page, close } = await openPage(browser, host);
  const card = await read(page, sample);
  await cell(card, 0, 'description').click();
  // Enter and the click on the next cell arrive within one frame, as from a quick hand.
  await page.evaluate(() => {
    const input = document.querySelector('td.editable input');
    input.value = 'FIRST ROW';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    document.querySelector('td[data-cell$=":1:description"]').click();
  });
  await frames(page);
  assert.equal(await page.evaluate(() => document.activeElement?.closest('td')?.dataset.cell ?? null),
    await cell(card, 1, 'description').getAttribute('data-cell'));
  assert.equal(await page.evaluate(() => document.activeElement?.tagName), 'INPUT');
  await page.keyboard.type('SECOND ROW');
  await page.keyboard.press('Enter');
  assert.equal(await cell(card, 0, 'description').textContent(), 'FIRST ROW');
  assert.equal(await cell(card, 1, 'description').textContent(), 'SECOND ROW');
  await close();
});

test('a date that is not a date keeps the cell open and says why', async () => {
  const { page, close } = await openPage(browser, host);
  const card = await read(page, sample);
  const date = cell(card, 2, 'date');
  const shown = await date.textContent();
  for (const typed of ['31/02/2026', '2026-02-31', 'Jan 3 2026']) {
    await date.click();
    const input = date.locator('input');
    await input.fill(typed);
    await input.press('Enter');
    assert.equal(await input.inputValue(), typed);
    assert.equal(await date.getByRole('alert').textContent(), 'Not a date: type it as YYYY-MM-DD, for example 2026-01-31.');
    assert.doesNotMatch(await card.locator('.stage').textContent(), /edited/);
    if (typed === '31/02/2026') await shot(page, 'not-a-date.png');
    await input.press('Escape');
    assert.equal(await date.textContent(), shown);
  }
  await date.click();
  await date.locator('input').fill('2026-02-28');
  await date.locator('input').press('Enter');
  assert.equal(await date.textContent(), '2026-02-28');
  assert.match(await card.locator('.stage').textContent(), / · edited$/);
  await close();
});

test('a double click on ✕ removes one row', async () => {
  const { page, close } = await openPage(browser, host);
  const card = await read(page, sample);
  const count = async () => Number((await card.locator('.stage').textContent()).split(' ')[0]);
  const before = await count();
  const second = await cell(card, 2, 'description').textContent();
  const row = card.locator('tbody tr').nth(1);
  await row.hover();
  await row.getByRole('button', { name: 'Remove this row' }).dblclick();
  await frames(page);
  assert.equal(await count(), before - 1);
  assert.equal(await cell(card, 1, 'description').textContent(), second);
  await close();
});

test('document text cannot turn itself around: "PAY‮FDP.EXE‬" reads as it is', async () => {
  const { page, close } = await openPage(browser, host);
  const spoof = join(tempFolder('varnel-ui-bidi-'), 'PAY\u202eFDP.EXE\u202c');
  copyFileSync(sample, spoof);
  await host.drop([spoof]);
  // The card is named once the answer to the drop arrives (its first event may come before).
  const name = page.locator('section.card[data-job] .card-name', { hasText: /^PAY/ }).first();
  await name.waitFor();
  assert.equal(await name.textContent(), 'PAYFDP.EXE');
  // Left to right on the screen, letter after letter.
  const lefts = await name.evaluate((element) => {
    const text = element.firstChild;
    return [...text.textContent].map((_, i) => {
      const range = document.createRange();
      range.setStart(text, i);
      range.setEnd(text, i + 1);
      return range.getBoundingClientRect().left;
    });
  });
  for (let i = 1; i < lefts.length; i++) assert.ok(lefts[i] > lefts[i - 1], `letter ${i} at ${lefts[i]}, before it ${lefts[i - 1]}`);
  await close();
});

test('the Exclude dialog draws the pages near its view and has no sideways scrolling', async () => {
  for (const viewport of [{ width: 1080, height: 720 }, { width: 720, height: 520 }]) {
    const size = `${viewport.width}x${viewport.height}`;
    const { page, close } = await openPage(browser, host, viewport);
    const card = await read(page, long);
    const opener = card.getByRole('button', { name: 'Exclude areas' });
    await opener.click();
    const dialog = page.getByRole('dialog', { name: 'Exclude areas' });
    const column = dialog.locator('.pages');
    await dialog.locator('.page-box[data-page="0"] img').waitFor();
    const drawn = await dialog.locator('.page-box img').count();
    assert.ok(drawn >= 1 && drawn < kPages, `${drawn} of ${kPages} pages drawn at once`);
    // The column is as tall as all pages would make it.
    const height = await column.evaluate((e) => e.scrollHeight);
    const first = await dialog.locator('.page-box').first().boundingBox();
    assert.ok(Math.abs(height - (kPages * first.height + (kPages - 1) * 12 + 4)) < 2, `${height} for pages of ${first.height}`);
    // Only the page column scrolls, and only up and down; the dialog and its buttons fit the window.
    assert.deepEqual(await column.evaluate((e) => [e.scrollWidth, e.clientWidth]).then(([w, c]) => w <= c), true, size);
    assert.deepEqual(await dialog.evaluate((e) => [e.scrollWidth <= e.clientWidth, e.scrollHeight <= e.clientHeight]), [true, true], size);
    const run = await dialog.getByRole('button', { name: 'Run again without these areas' }).boundingBox();
    assert.ok(run.y + run.height <= viewport.height, `${size}: ${JSON.stringify(run)}`);
    await shot(page, `exclude-${size}.png`);
    await column.evaluate((e) => (e.scrollTop = e.scrollHeight));
    await dialog.locator(`.page-box[data-page="${kPages - 1}"] img`).waitFor();
    if (viewport.height === 720) await shot(page, 'exclude-long.png');
    // Closed by Escape, the dialog hands the focus back to the button that opened it.
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await opener.evaluate((e) => e === document.activeElement), true, size);
    await close();
  }
});

test('a freshly drawn area keeps its drawn look under the pointer until the pointer leaves it', async () => {
  const { page, close } = await openPage(browser, host, { width: 1080, height: 1400 });
  const card = await read(page, sample);
  const opener = card.getByRole('button', { name: 'Exclude areas' });
  await opener.click();
  const dialog = page.getByRole('dialog', { name: 'Exclude areas' });
  const pageBox = dialog.locator('.page-box[data-page="0"]');
  await dialog.locator('.page-box[data-page="0"] img').evaluate((img) => img.decode());
  const box = await pageBox.boundingBox();
  const at = (x, y) => [box.x + box.width * x, box.y + box.height * y];
  await page.mouse.move(...at(0.2, 0.2));
  await page.mouse.down();
  await page.mouse.move(...at(0.6, 0.5), { steps: 6 });
  await page.mouse.up();
  const area = pageBox.locator('.area');
  await area.waitFor();
  const look = () => area.evaluate((e) => getComputedStyle(e).borderTopColor);
  const drawnLook = 'rgb(60, 207, 142)';
  await frames(page);
  assert.equal(await look(), drawnLook);
  await page.mouse.move(...at(0.5, 0.4), { steps: 3 });  // still inside the new area
  await frames(page);
  assert.equal(await look(), drawnLook);
  await shot(page, 'exclude-fresh-area.png');
  // Once the pointer has left it, the area shows that a click removes it.
  await page.mouse.move(...at(0.8, 0.8), { steps: 3 });
  await page.mouse.move(...at(0.4, 0.3), { steps: 3 });
  await frames(page);
  assert.equal(await look(), 'rgb(229, 72, 77)');
  // Closed by "Cancel", the dialog hands the focus back too.
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await opener.evaluate((e) => e === document.activeElement), true);
  await close();
});

test('the setup wizard fits the window at every step, and its buttons stay in sight on short ones', async () => {
  const fresh = await startHost();
  try {
    for (const viewport of [{ width: 1080, height: 720 }, { width: 720, height: 520 }]) {
      const size = `${viewport.width}x${viewport.height}`;
      const { page, close } = await openPage(browser, fresh, viewport);
      const wizard = page.getByRole('dialog', { name: 'Setup' });
      await wizard.waitFor();
      await frames(page);
      assert.equal(await wizard.evaluate((e) => e.scrollTop), 0, size);
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Continue');
      const heights = [];
      for (const [step, title] of ['Welcome to Corvalent Varnel', 'One-time downloads', 'You are ready'].entries()) {
        await wizard.getByRole('heading', { name: title }).waitFor();
        await frames(page);
        const body = wizard.locator('.wizard-body');
        assert.equal(await body.evaluate((e) => e.scrollTop), 0, `${size} step ${step}`);
        const whole = await wizard.boundingBox();
        heights.push(whole.height);
        assert.ok(whole.y >= 0 && whole.y + whole.height <= viewport.height, `${size} step ${step}: ${JSON.stringify(whole)}`);
        // The steps' chips, "Skip setup" and the step's buttons are in the window, whole.
        const primary = wizard.locator('.wizard-actions button.primary');
        for (const locator of [wizard.locator('.chips'), wizard.getByRole('button', { name: 'Skip setup' }), primary]) {
          const place = await locator.boundingBox();
          assert.ok(place.y >= whole.y && place.y + place.height <= whole.y + whole.height, `${size} step ${step}: ${JSON.stringify(place)}`);
        }
        // At the default size the step shows whole; a shorter window scrolls the step's body only.
        if (viewport.height >= 720) {
          assert.ok(await body.evaluate((e) => e.scrollHeight <= e.clientHeight), `${size} step ${step} scrolls`);
        }
        assert.ok(await wizard.evaluate((e) => e.scrollHeight <= e.clientHeight), `${size} step ${step}: the dialog scrolls`);
        await shot(page, `wizard-${size}-step-${step}.png`);
        if (step < 2) await primary.click();
      }
      assert.ok(heights.every((h) => Math.abs(h - heights[0]) < 1), `${size}: heights ${heights.join(', ')}`);
      await close();
    }
  } finally {
    await fresh.stop();
  }
});

test('the graphics-card selector looks disabled when it is', async () => {
  const { page, close } = await openPage(browser, host);
  await page.getByRole('button', { name: 'Settings' }).click();
  const settings = page.getByRole('dialog', { name: 'Settings' });
  const gpu = settings.getByRole('combobox', { name: 'Use graphics card for scanned pages' });
  assert.equal(await gpu.isDisabled(), true);  // this engine folder has no GPU back-end
  const look = () => gpu.evaluate((e) => ({ opacity: getComputedStyle(e).opacity, cursor: getComputedStyle(e).cursor, border: getComputedStyle(e).borderColor }));
  const still = await look();
  assert.ok(Number(still.opacity) < 0.6, JSON.stringify(still));
  assert.equal(still.cursor, 'default');
  await gpu.hover({ force: true });
  assert.deepEqual(await look(), still);
  await close();
});

// Two accounts with one label: a statement whose pages name the same account twice, each
// section with its own balances.
test('two accounts with the same label get tabs and file names told apart', async () => {
  const script = `
import os, sys
sys.path.insert(0, os.path.join(sys.argv[1], "tests", "documents"))
import make_pdfs
make_pdfs.OUT = os.path.dirname(sys.argv[2])
c = make_pdfs.new_canvas(os.path.basename(sys.argv[2]))
make_pdfs.draw_statement(c, make_pdfs.statement_rows(30, 5), rows_per_page=40, opening_cents=500000)
make_pdfs.draw_statement(c, make_pdfs.statement_rows(20, 7), rows_per_page=40, opening_cents=100000)
c.save()`;
  const twice = join(tempFolder('varnel-ui-twice-'), 'twice.pdf');
  writeFileSync(`${twice}.py`, script);
  const made = run('/usr/bin/python3', [`${twice}.py`, sourceDir, twice]);
  assert.equal(made.code, 0, made.output);
  const { page, close } = await openPage(browser, host);
  const card = await read(page, twice);
  const tabs = await card.getByRole('tab').allTextContents();
  assert.equal(tabs.length, 2, tabs.join(' | '));
  assert.notEqual(tabs[0], tabs[1]);
  assert.match(tabs[1], /^Account .+ \(2\) · \d+$/);
  await card.getByRole('tab').nth(1).click();
  await host.queueDialog(null);
  const asked = page.waitForRequest((request) => request.url().includes(encodeURIComponent('shell:save_dialog')));
  await card.getByRole('button', { name: 'Save' }).click();
  const proposed = JSON.parse((await asked).postData()).defaultPath;
  const label = tabs[0].replace(/^Account /, '').replace(/ · \d+$/, '').replace(/\s+/g, '-').toLowerCase();
  // In the document's folder, so the dialog opens there and not in the program's working folder.
  assert.equal(proposed, join(dirname(twice), `twice-account-${label} (2).csv`));
  await shot(page, 'same-label-tabs.png');
  await close();
});
