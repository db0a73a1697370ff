// The review screen as a person works it, in Debian's Chromium against the test host: a long
// statement (drawn by bench/make_statement.py) in a table that draws only the rows in view, the
// keyboard and the pointer at speed, cell edits the page refuses, hostile document text, and the
// Exclude dialog and setup wizard on short windows.
import assert from 'node:assert/strict';
import { copyFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { closeLeftPages, launchBrowser, openPage, run, shot, sourceDir, startHost, tempFolder, until } from './harness.mjs';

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

// Where a cell is against its table's box and the box's sticky header, and against the window
// (below the page's sticky bar, above its bottom edge).
const placeOf = (locator) =>
  locator.evaluate((element) => {
    const box = element.closest('.table-box');
    const head = box.querySelector('thead th').getBoundingClientRect();
    const outer = box.getBoundingClientRect();
    const inner = element.getBoundingClientRect();
    const bar = document.querySelector('.bar').getBoundingClientRect().bottom;
    return {
      clearOfHead: inner.top >= head.bottom - 0.5,
      inBox: inner.bottom <= outer.bottom + 0.5,
      inWindow: inner.top >= bar - 0.5 && inner.bottom <= window.innerHeight + 0.5,
    };
  });
const inSight = { clearOfHead: true, inBox: true, inWindow: true };
const sizes = [{ width: 1080, height: 720 }, { width: 720, height: 520 }];
const named = (viewport) => `${viewport.width}x${viewport.height}`;
const focusedCell = (page) => page.evaluate(() => document.activeElement?.dataset.cell ?? null);

test('a long statement draws the rows in view, scrolls to its last row and edits there', async () => {
  const { page, problems, close } = await openPage(browser, host);
  const card = await read(page, long);
  assert.equal(await card.locator('.stage').textContent(), `${kRows} transactions · text PDF (exact)`);
  const drawn = await card.locator('tbody tr[data-row]').count();
  assert.ok(drawn > 10 && drawn < 60, `${drawn} rows drawn`);

  // The box takes the height the window leaves below the card's title: the title at the top of
  // the window shows it whole.
  await withTitleAtTop(card);
  const box = card.locator('.table-box');
  await box.evaluate((element) => (element.scrollTop = element.scrollHeight));
  const last = cell(card, kRows - 1, 'amount');
  await last.waitFor();
  assert.deepEqual(await placeOf(last), inSight);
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

test('Down and Up move between the cells of a column and keep the focused cell in sight', async () => {
  for (const viewport of [...sizes].reverse()) {
    const { page, close } = await openPage(browser, host, viewport);
    const card = await read(page, long);
    await cell(card, 0, 'description').focus();
    for (let row = 1; row <= 30; row++) {
      await page.keyboard.press('ArrowDown');
      if (row === 4) await shot(page, `keys-down-4-${named(viewport)}.png`);
      const focused = cell(card, row, 'description');
      assert.equal(await focusedCell(page), await focused.getAttribute('data-cell'));
      assert.deepEqual(await placeOf(focused), inSight, `${named(viewport)} row ${row}`);
    }
    for (let row = 29; row >= 0; row--) {
      await page.keyboard.press('ArrowUp');
      assert.deepEqual(await placeOf(cell(card, row, 'description')), inSight, `${named(viewport)} row ${row}`);
    }
    // Tab still walks the row: date, description, amount, then its tools.
    await page.keyboard.press('Tab');
    assert.equal(await focusedCell(page), await cell(card, 0, 'amount').getAttribute('data-cell'));

    // The wheel takes the table far from the focused cell; the next key brings the cell back.
    const box = card.locator('.table-box');
    for (const [key, row] of [['ArrowDown', 1], ['ArrowUp', 0]]) {
      const from = await box.evaluate((element) => element.scrollTop);
      const point = await page.locator('td:focus').boundingBox();
      await page.mouse.move(point.x + point.width / 2, point.y + point.height / 2);
      // A wheel turn that comes while the page is busy drawing can be lost: turn it again until the
      // table has gone far enough.
      await until('the wheel to scroll the table', async () => {
        await page.mouse.wheel(0, 6000);
        return box.evaluate((element, start) => element.scrollTop - start > 2000, from);
      });
      await frames(page, 3);
      assert.equal((await placeOf(page.locator('td:focus'))).clearOfHead, false);
      await page.keyboard.press(key);
      const focused = cell(card, row, 'amount');
      await frames(page, 3);
      await shot(page, `keys-${key}-after-wheel-${named(viewport)}.png`);
      assert.equal(await focusedCell(page), `${await card.getAttribute('data-job')}:${row}:amount`, `${named(viewport)} ${key} after the wheel`);
      await frames(page, 3);
      assert.deepEqual(await placeOf(focused), inSight, `${named(viewport)} ${key} after the wheel`);
    }
    await close();
  }
});

// A PDF drawn with the helpers of tests/extract/make_documents.py: `body` is Python run with the
// module as `m` and a canvas on the file as `c`. Gives the file's path.
function drawnPdf(name, body) {
  const script = `
import os, sys
sys.path.insert(0, os.path.join(sys.argv[1], "tests", "extract"))
import make_documents as m
m.OUT = os.path.dirname(sys.argv[2])
c = m.new_canvas(os.path.basename(sys.argv[2]))
${body}
c.showPage()
c.save()`;
  const path = join(tempFolder('varnel-ui-drawn-'), name);
  writeFileSync(`${path}.py`, script);
  const made = run('/usr/bin/python3', [`${path}.py`, sourceDir, path]);
  assert.equal(made.code, 0, made.output);
  return path;
}

// A statement of fourteen rows in one Amount column without signs: the tie-out settles one, and
// a second banner says so.
const signsFromTieOut = () => drawnPdf('signs.pdf', `
m.bank_header(c, "77778888", "03/01/2024 to 03/31/2024")
rows = [(f"03/{day:02d}/2024", f"PAYMENT {day}", 100 * 2 ** i) for i, day in enumerate(range(2, 30, 2))]
opening = 100000
closing = opening - sum(cents for _, _, cents in rows) + 2 * rows[3][2]
c.setFont("Helvetica", 10)
c.drawString(m.DESCRIPTION_X, 660, "Opening balance")
c.drawRightString(m.BALANCE_RIGHT, 660, m.money(opening))
c.setFont("Helvetica-Bold", 10)
c.drawString(m.DATE_X, 640, "Date")
c.drawString(m.DESCRIPTION_X, 640, "Description")
c.drawRightString(m.BALANCE_RIGHT, 640, "Amount")
c.setFont("Helvetica", 10)
y = 640
for date, text, cents in rows:
    y -= 16
    c.drawString(m.DATE_X, y, date)
    c.drawString(m.DESCRIPTION_X, y, text)
    c.drawRightString(m.BALANCE_RIGHT, y, m.money(cents))
c.drawString(m.DESCRIPTION_X, y - 20, "Closing balance")
c.drawRightString(m.BALANCE_RIGHT, y - 20, m.money(closing))
m.footer(c, 1, 1)
`);

// Scrolls the window so the card's top meets the page's bar, as far as the page lets it; then
// where the card's top is below the bar, where the table's box ends against the window's bottom
// edge, and how many rows show whole in the box and in the window.
const withTitleAtTop = (card) =>
  card.evaluate((element) => {
    const barBottom = () => document.querySelector('.bar').getBoundingClientRect().bottom;
    window.scrollBy(0, element.getBoundingClientRect().top - barBottom());
    const box = element.querySelector('.table-box');
    const outer = box.getBoundingClientRect();
    const top = Math.max(box.querySelector('thead').getBoundingClientRect().bottom, barBottom());
    const bottom = Math.min(outer.bottom, window.innerHeight);
    const rows = [...box.querySelectorAll('tbody tr[data-row]')].filter((tr) => {
      const r = tr.getBoundingClientRect();
      return r.top >= top - 0.5 && r.bottom <= bottom + 0.5;
    });
    return { title: Math.round(element.getBoundingClientRect().top - barBottom()), boxEnd: Math.round(window.innerHeight - outer.bottom), rows: rows.length };
  });

test('the table takes the height the window leaves below its card\'s title and banners', async () => {
  const signs = signsFromTieOut();
  for (const viewport of [...sizes].reverse()) {
    const { page, close } = await openPage(browser, host, viewport);
    const card = await read(page, long);
    const alone = await withTitleAtTop(card);
    await shot(page, `table-height-${named(viewport)}.png`);
    assert.equal(alone.title, 0, `${named(viewport)} ${JSON.stringify(alone)}`);
    // The card's own padding and border are all that stand between the box and the window's edge.
    assert.ok(alone.boxEnd >= 0 && alone.boxEnd <= 18, `${named(viewport)} ${JSON.stringify(alone)}`);
    assert.ok(alone.rows >= 5, `${named(viewport)} ${JSON.stringify(alone)}`);

    // Above it the recognition-model card, and on it two banners.
    await host.drop([join(sourceDir, 'tests/documents/scanned.pdf')]);
    await page.getByRole('region', { name: 'Recognition model needed for scanned pages' }).waitFor();
    const crowded = await read(page, signs);
    assert.equal(await crowded.locator('.banner').count(), 2);
    const busy = await withTitleAtTop(crowded);
    await shot(page, `table-height-model-card-two-banners-${named(viewport)}.png`);
    assert.equal(busy.title, 0, `${named(viewport)} ${JSON.stringify(busy)}`);
    assert.ok(busy.rows >= 5, `${named(viewport)} ${JSON.stringify(busy)}`);
    await page.getByRole('button', { name: 'Clear finished' }).click();
    await close();
  }
});

// How many rows show whole in the table's box and the window; with `tableAtTop`, after the
// window is scrolled so that the box meets the page's bar.
const wholeRows = (card, tableAtTop = false) =>
  card.evaluate((element, scroll) => {
    const box = element.querySelector('.table-box');
    if (scroll) window.scrollBy(0, box.getBoundingClientRect().top - document.querySelector('.bar').getBoundingClientRect().bottom);
    const top = box.querySelector('thead').getBoundingClientRect().bottom;
    const bottom = Math.min(box.getBoundingClientRect().bottom, window.innerHeight);
    return [...box.querySelectorAll('tbody tr[data-row]')].filter((tr) => {
      const r = tr.getBoundingClientRect();
      return r.top >= top - 0.5 && r.bottom <= bottom + 0.5;
    }).length;
  }, tableAtTop);

test('the sample shows six whole rows at either size; a long description takes two lines and tells the rest on hover', async () => {
  for (const viewport of sizes) {
    const { page, close } = await openPage(browser, host, viewport);
    const card = await read(page, sample);
    const rows = await wholeRows(card, true);
    await shot(page, `sample-rows-${named(viewport)}.png`);
    assert.ok(rows >= 6, `${named(viewport)}: ${rows} rows`);
    // No description takes more than two lines; one cut short shows whole in its tip.
    const texts = card.locator('td.description .text');
    const shapes = await texts.evaluateAll((elements) => elements.map((element) => ({
      lines: Math.round(element.getBoundingClientRect().height / parseFloat(getComputedStyle(element).lineHeight)),
      cut: element.scrollHeight > element.clientHeight,
    })));
    assert.ok(shapes.every((shape) => shape.lines <= 2), `${named(viewport)}: ${JSON.stringify(shapes)}`);
    const cut = shapes.findIndex((shape) => shape.cut);
    if (viewport.width === 720) assert.ok(cut >= 0, 'the sample has descriptions longer than two lines at 720 px');
    if (cut >= 0) {
      await texts.nth(cut).hover();
      const tip = page.getByRole('tooltip');
      await tip.waitFor();
      assert.equal(await tip.textContent(), await texts.nth(cut).textContent());
      await shot(page, `description-tip-${named(viewport)}.png`);
      await page.mouse.move(0, 0);
      await tip.waitFor({ state: 'hidden' });
    }
    await close();
  }
});

test('the warning on inferred signs counts the rows marked ⚠, in a sentence right for the count', async () => {
  const { page, close } = await openPage(browser, host);
  const card = await read(page, signsFromTieOut());
  const warning = card.locator('.banner.warn');
  const marked = await card.locator('tr.uncertain').count();
  assert.ok(marked > 1, `${marked} rows marked`);
  assert.equal(await warning.textContent(), `signs of ${marked} transactions inferred from the balance tie-out: check the rows marked ⚠`);
  await shot(page, 'signs-inferred.png');
  for (let row = 0; row < marked - 1; row++) {
    const tr = card.locator(`tbody tr[data-row="${await card.locator('tr.uncertain').first().getAttribute('data-row')}"]`);
    await tr.hover();
    await tr.getByRole('button', { name: 'Flip money in/out' }).click();
    await tr.getByRole('button', { name: 'Flip money in/out' }).click();
  }
  await until('one row marked', async () => (await card.locator('tr.uncertain').count()) === 1);
  assert.equal(await warning.textContent(), 'signs of 1 transaction inferred from the balance tie-out: check the row marked ⚠');
  await close();
});

// A statement that prints no year anywhere: its dates are read in year 0000.
const yearless = () => drawnPdf('yearless.pdf', `
m.bank_header(c, "12345678", "Mar 01 to Mar 04")
m.balance_table(c, 660, 10000, [("Mar 01", "GROCERY MARKET", -1000), ("Mar 04", "BOOK STORE", -2000)], "Mar 04")
m.footer(c, 1, 1)`);

test('a date whose year the document does not print is marked ⚠ with a note until the year is typed', async () => {
  const { page, close } = await openPage(browser, host);
  const card = await read(page, yearless(), / transactions? · text PDF \(exact\)/);
  assert.equal(await cell(card, 0, 'date').textContent(), '0000-03-01');
  const flag = cell(card, 0, 'description').locator('.flag');
  assert.equal(await flag.getAttribute('aria-label'), 'The document does not print the year of this date — type the date with its year.');
  assert.equal(await card.locator('tr.uncertain').count(), 2);
  assert.deepEqual(await card.locator('.banner.warn').allTextContents(),
    ['the document does not print the year of 2 dates (shown as 0000): type the year in the rows marked ⚠ before saving']);
  await flag.hover();
  await page.getByRole('tooltip').waitFor();
  assert.equal(await page.getByRole('tooltip').textContent(), 'The document does not print the year of this date — type the date with its year.');
  await shot(page, 'year-not-printed.png');
  await cell(card, 0, 'date').click();
  await cell(card, 0, 'date').locator('input').fill('2026-03-01');
  await page.keyboard.press('Enter');
  assert.equal(await card.locator('tr.uncertain').count(), 1);
  assert.deepEqual(await card.locator('.banner.warn').allTextContents(),
    ['the document does not print the year of 1 date (shown as 0000): type the year in the row marked ⚠ before saving']);
  await close();
});

test('a tooltip goes when the dialog its button opens comes up', async () => {
  const { page, close } = await openPage(browser, host);
  const card = await read(page, sample);
  const tip = page.getByRole('tooltip');
  for (const [button, dialog, leave] of [
    [page.getByRole('button', { name: 'Settings' }), page.getByRole('dialog', { name: 'Settings' }), 'Done'],
    [card.getByRole('button', { name: 'Exclude areas' }), page.getByRole('dialog', { name: /Exclude areas/ }), 'Cancel'],
  ]) {
    await button.hover();
    await tip.waitFor();
    await button.click();
    await dialog.waitFor();
    await frames(page);
    assert.equal(await tip.isVisible(), false);
    await page.mouse.move(5, 300);
    await page.mouse.move(8, 310);
    assert.equal(await tip.isVisible(), false);
    await dialog.getByRole('button', { name: leave }).click();
    await dialog.waitFor({ state: 'detached' });
  }
  // No native tooltips: the engine's own would stay over the dialog.
  assert.equal(await page.locator('[title]').count(), 0);
  await close();
});

test('Left, Right, Home, End, PageUp and PageDown move between cells; in an open cell they move its caret', async () => {
  for (const viewport of [...sizes].reverse()) {
    const { page, close } = await openPage(browser, host, viewport);
    const card = await read(page, long);
    const job = await card.getAttribute('data-job');
    const press = async (key, row, field) => {
      await page.keyboard.press(key);
      assert.equal(await focusedCell(page), `${job}:${row}:${field}`, `${named(viewport)} ${key}`);
      assert.deepEqual(await placeOf(cell(card, row, field)), inSight, `${named(viewport)} ${key}`);
    };
    await withTitleAtTop(card);
    await cell(card, 1, 'description').focus();
    await press('ArrowRight', 1, 'amount');
    await press('ArrowRight', 1, 'amount');
    await press('ArrowLeft', 1, 'description');
    await press('ArrowLeft', 1, 'date');
    await press('ArrowLeft', 1, 'date');
    await press('End', 1, 'amount');
    await press('Home', 1, 'date');
    // A page is the rows that show whole in the box.
    const shown = await wholeRows(card);
    assert.ok(shown >= 5, `${named(viewport)}: ${shown} rows shown`);
    await press('PageDown', 1 + shown, 'date');
    await shot(page, `keys-page-down-${named(viewport)}.png`);
    await press('PageDown', 1 + 2 * shown, 'date');
    await press('PageUp', 1 + shown, 'date');
    await press('PageUp', 1, 'date');
    await press('PageUp', 0, 'date');
    await press('End', 0, 'amount');

    // An open cell keeps Left, Right, Home and End for its text.
    await page.keyboard.press('Enter');
    const input = cell(card, 0, 'amount').locator('input');
    const length = (await input.inputValue()).length;
    const caret = () => input.evaluate((e) => [document.activeElement === e, e.selectionStart, e.selectionEnd]);
    for (const [key, at] of [['End', length], ['ArrowLeft', length - 1], ['ArrowLeft', length - 2], ['ArrowRight', length - 1], ['Home', 0]]) {
      await page.keyboard.press(key);
      assert.deepEqual(await caret(), [true, at, at], `${named(viewport)} ${key} in the open cell`);
    }
    await page.keyboard.press('Escape');
    assert.equal(await focusedCell(page), `${job}:0:amount`);
    await close();
  }
});

test('keys used after a click show the focused cell\'s outline', async () => {
  const { page, close } = await openPage(browser, host);
  const card = await read(page, sample);
  const outline = () => page.evaluate(() => {
    const style = getComputedStyle(document.activeElement);
    return `${document.activeElement.dataset.cell?.split(':').slice(1).join(':')} ${style.outlineStyle} ${style.outlineWidth}`;
  });
  for (const [row, key] of [[1, 'Enter'], [4, 'Escape']]) {
    await cell(card, row, 'description').click();
    await page.keyboard.press(key);
    await page.keyboard.press('ArrowDown');
    assert.equal(await outline(), `${row + 1}:description solid 2px`, key);
  }
  await shot(page, 'keys-after-click-outline.png');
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
  for (const typed of ['31/02/2026', '2026-02-31', 'Jan 3 2026', '']) {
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
  // An emptied description is refused the same way, never brought back in silence.
  const description = cell(card, 2, 'description');
  const text = await description.textContent();
  await description.click();
  await description.locator('input').fill('  ');
  await description.locator('input').press('Enter');
  assert.equal(await description.getByRole('alert').textContent(), 'A description cannot be empty: type one, or press Escape to keep the old one.');
  assert.equal(await description.locator('input').inputValue(), '  ');
  await shot(page, 'empty-description.png');
  await description.locator('input').press('Escape');
  assert.equal(await description.textContent(), text);
  assert.doesNotMatch(await card.locator('.stage').textContent(), /edited/);

  await date.click();
  await date.locator('input').fill('2026-02-28');
  await date.locator('input').press('Enter');
  assert.equal(await date.textContent(), '2026-02-28');
  assert.match(await card.locator('.stage').textContent(), / · edited$/);
  await close();
});

// The width a text takes in an element's font, digits as the element draws them.
const textWidth = (locator) =>
  locator.evaluate((element) => {
    const style = getComputedStyle(element);
    const probe = document.createElement('span');
    for (const property of ['font', 'fontVariantNumeric', 'letterSpacing']) probe.style[property] = style[property];
    probe.style.whiteSpace = 'pre';
    probe.style.position = 'absolute';
    probe.textContent = element.value ?? element.textContent;
    document.body.append(probe);
    const width = probe.getBoundingClientRect().width;
    probe.remove();
    return width;
  });

test('an open date cell shows the whole date while it is typed', async () => {
  for (const viewport of sizes) {
    const { page, close } = await openPage(browser, host, viewport);
    const card = await read(page, sample);
    const date = cell(card, 1, 'date');
    await date.click();
    const input = date.locator('input');
    for (const typed of ['2026-01-01', '31/01/2026']) {
      await input.fill('');
      await input.pressSequentially(typed);
      const room = await input.evaluate((element) => {
        const style = getComputedStyle(element);
        return element.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      });
      const width = await textWidth(input);
      await shot(page, `date-open-${named(viewport)}.png`);
      assert.ok(width <= room, `${named(viewport)} ${typed}: ${width} px of text in ${room} px`);
      assert.equal(await input.evaluate((element) => element.scrollLeft), 0, `${named(viewport)} ${typed}`);
    }
    await input.press('Escape');
    await close();
  }
});

test('the note under a refused date shows in full wherever its cell is', async () => {
  for (const viewport of sizes) {
    const { page, close } = await openPage(browser, host, viewport);
    for (const [document, last] of [[sample, null], [long, kRows - 1]]) {
      const card = await read(page, document);
      const count = Number((await card.locator('.stage').textContent()).split(' ')[0]);
      for (const row of [0, count - 1]) {
        const date = cell(card, row, 'date');
        if (row === last) {
          await card.locator('.table-box').evaluate((element) => (element.scrollTop = element.scrollHeight));
          await date.waitFor();
        }
        await date.click();
        const input = date.locator('input');
        await input.fill('31/02/2026');
        await input.press('Enter');
        const note = date.getByRole('alert');
        assert.equal(await note.textContent(), 'Not a date: type it as YYYY-MM-DD, for example 2026-01-31.');
        const seen = await note.evaluate((element) => {
          const box = element.closest('.table-box').getBoundingClientRect();
          const bar = document.querySelector('.bar').getBoundingClientRect().bottom;
          const r = element.getBoundingClientRect();
          const top = Math.max(box.top, bar);
          const bottom = Math.min(box.bottom, window.innerHeight);
          return { height: r.height, inBox: r.top >= top - 0.5 && r.bottom <= bottom + 0.5 };
        });
        if (row === count - 1) await shot(page, `not-a-date-last-row-${row === last ? 'long' : 'sample'}-${named(viewport)}.png`);
        assert.ok(seen.height > 20 && seen.inBox, `${named(viewport)} row ${row} of ${count}: ${JSON.stringify(seen)}`);
        await input.press('Escape');
      }
      await page.getByRole('button', { name: 'Clear finished' }).click();
    }
    await close();
  }
});

test('a click on another account tab enters the open cell; a refused one keeps the tab and the cell', async () => {
  const { page, close } = await openPage(browser, host);
  const card = await read(page, twoAccounts());
  const stage = () => card.locator('.stage').textContent();
  const tabs = card.getByRole('tab');
  for (const [field, typed, shown] of [['amount', '1000', '1000.00'], ['description', 'TYPED AWAY', 'TYPED AWAY'], ['date', '2026-03-03', '2026-03-03']]) {
    await cell(card, 0, field).click();
    await cell(card, 0, field).locator('input').fill(typed);
    if (field === 'amount') await shot(page, 'tab-switch-typed.png');
    await tabs.nth(1).click();
    assert.equal(await tabs.nth(1).getAttribute('aria-selected'), 'true', field);
    assert.equal(await card.locator('td.editable input').count(), 0);
    await tabs.nth(0).click();
    if (field === 'amount') await shot(page, 'tab-switch-back.png');
    assert.equal(await cell(card, 0, field).textContent(), shown, field);
    assert.match(await stage(), / · edited$/, field);
  }
  // A text the page refuses is neither entered nor dropped: the tab stays, and so does the cell,
  // with its note and the keyboard.
  const amount = cell(card, 1, 'amount');
  await amount.click();
  await amount.locator('input').fill('12,50');
  await tabs.nth(1).click();
  assert.equal(await tabs.nth(0).getAttribute('aria-selected'), 'true');
  assert.equal(await amount.getByRole('alert').textContent(), 'Not an amount: type it as 1234.56 or -1234.56.');
  assert.equal(await amount.locator('input').inputValue(), '12,50');
  assert.equal(await page.evaluate(() => document.activeElement?.closest('td')?.dataset.cell), await amount.getAttribute('data-cell'));
  await shot(page, 'tab-switch-refused.png');
  await page.keyboard.press('Escape');
  await tabs.nth(1).click();
  assert.equal(await tabs.nth(1).getAttribute('aria-selected'), 'true');
  await close();
});

// A long statement whose balance grows from 5000.00 at the top to some -15 million at the end.
function wideningBalances() {
  const script = `
import os, sys
sys.path.insert(0, os.path.join(sys.argv[1], "tests", "documents"))
import make_pdfs
make_pdfs.OUT = os.path.dirname(sys.argv[2])
c = make_pdfs.new_canvas(os.path.basename(sys.argv[2]))
rows = [(d, text, debit * 100, credit) for d, text, debit, credit in make_pdfs.statement_rows(${kRows}, 5)]
make_pdfs.draw_statement(c, rows, rows_per_page=40, opening_cents=500000)
c.save()`;
  const path = join(tempFolder('varnel-ui-wide-'), 'widening.pdf');
  writeFileSync(`${path}.py`, script);
  const made = run('/usr/bin/python3', [`${path}.py`, sourceDir, path]);
  assert.equal(made.code, 0, made.output);
  return path;
}

test('amounts and balances keep their place whatever rows are drawn', async () => {
  const widening = wideningBalances();
  for (const viewport of sizes) {
    const { page, close } = await openPage(browser, host, viewport);
    const card = await read(page, widening);
    const box = card.locator('.table-box');
    // The edges of both money columns and of every money cell drawn, and whether a cell's
    // text overflows it.
    const columns = () => card.evaluate((element) => {
      const heads = [...element.querySelectorAll('thead th.money')].map((th) => th.getBoundingClientRect());
      const cells = [...element.querySelectorAll('tbody td.money')];
      return {
        heads: heads.map((r) => [r.left, r.right]),
        rights: [...new Set(cells.map((td) => td.getBoundingClientRect().right))].length,
        overflowing: cells.filter((td) => td.scrollWidth > td.clientWidth).length,
        digits: getComputedStyle(cells[0]).fontVariantNumeric,
      };
    });
    const first = await columns();
    assert.equal(first.digits, 'tabular-nums');
    assert.equal(first.rights, 2, JSON.stringify(first));
    assert.equal(first.overflowing, 0);
    for (const top of [0.25, 0.5, 0.75, 1]) {
      await box.evaluate((element, share) => (element.scrollTop = share * element.scrollHeight), top);
      await frames(page, 4);
      const now = await columns();
      assert.deepEqual(now.heads, first.heads, `${named(viewport)} scrolled to ${top}`);
      assert.equal(now.overflowing, 0);
      if (top === 1) await shot(page, `money-columns-end-${named(viewport)}.png`);
    }
    await close();
  }
});

// Rows of a height no row drawn before had (long descriptions wrap in real statements): every
// tenth row is made taller. Scrolling up into rows not yet measured, the row under the pointer
// moves by what was scrolled and no more. Chromium's own scroll anchoring is off here, as it is
// missing in WebKit.
test('the row under the pointer stays put while rows above it are measured', async () => {
  const { page, close } = await openPage(browser, host);
  await page.addStyleTag({ content: '.table-box { overflow-anchor: none } tbody tr[data-row$="3"] td { padding-bottom: 40px }' });
  const card = await read(page, long);
  const box = card.locator('.table-box');
  await box.evaluate((element) => (element.scrollTop = element.scrollHeight / 2));
  await frames(page, 6);
  const outer = await box.boundingBox();
  const pointer = { x: outer.x + outer.width / 2, y: outer.y + outer.height / 2 };
  await page.mouse.move(pointer.x, pointer.y);
  const kStep = 120;
  const drifts = [];
  for (let step = 0; step < 25; step++) {
    const under = await page.evaluate(({ x, y }) => {
      const tr = document.elementFromPoint(x, y).closest('tr[data-row]');
      return { row: tr.dataset.row, top: tr.getBoundingClientRect().top };
    }, pointer);
    await box.evaluate((element, by) => (element.scrollTop -= by), kStep);
    await frames(page, 4);
    const top = await card.locator(`tr[data-row="${under.row}"]`).evaluate((tr) => tr.getBoundingClientRect().top);
    drifts.push(Math.round(top - under.top - kStep));
  }
  assert.deepEqual(drifts, drifts.map(() => 0));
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

test('an error line and an alert that name a file show no direction controls', async () => {
  const marks = /[\u200e\u200f\u061c\u202a-\u202e\u2066-\u2069]/;
  const { page, close } = await openPage(browser, host);
  const folder = tempFolder('varnel-ui-bidi-');
  const statement = join(folder, 'March.pdf');
  copyFileSync(sample, statement);
  const card = await read(page, statement);
  // Saved where it cannot be written: the export's error names the file, in an alert.
  const before = (await host.log()).alerts.length;
  await host.queueDialog(join(folder, 'gone\u202e', 'report\u202efdp.csv'));
  await card.getByRole('button', { name: 'Save' }).click();
  await until('the alert', async () => (await host.log()).alerts.length > before);
  const alert = (await host.log()).alerts[before];
  assert.ok(alert.includes(join(folder, 'gone', 'reportfdp.csv')), alert);
  assert.doesNotMatch(alert, marks);
  // A document whose extension turns itself around: "report.\u202efdp" would read ".pdf".
  const odd = join(folder, 'report.\u202efdp');
  writeFileSync(odd, 'not a document');
  await host.drop([odd]);
  const error = page.locator('section.card[data-job] p.error', { hasText: /unsupported file type/ }).first();
  await error.waitFor();
  assert.equal(await error.textContent(), 'unsupported file type: .fdp');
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

test('a quick drag past the page\'s edge reaches the edge, and a drawn area hides what it covers', async () => {
  const { page, close } = await openPage(browser, host, { width: 1080, height: 1400 });
  const card = await read(page, sample);
  await card.getByRole('button', { name: 'Exclude areas' }).click();
  const dialog = page.getByRole('dialog', { name: 'Exclude areas' });
  const pageBox = dialog.locator('.page-box[data-page="0"]');
  await dialog.locator('.page-box[data-page="0"] img').evaluate((img) => img.decode());
  const box = await pageBox.boundingBox();
  const at = (x, y) => [box.x + box.width * x, box.y + box.height * y];
  // One move from inside the page to past its right edge, then one past its top left corner.
  const drags = [[at(0.5, 0.3), [box.x + box.width + 40, box.y + box.height * 0.5]], [at(0.4, 0.4), [box.x - 30, box.y - 30]]];
  for (const [from, to] of drags) {
    await page.mouse.move(...from);
    await page.mouse.down();
    await page.mouse.move(...to);
    await page.mouse.up();
  }
  await frames(page);
  const areas = await pageBox.locator('.area').evaluateAll((elements) => elements.map((e) => ({
    left: parseFloat(e.style.left), top: parseFloat(e.style.top), right: parseFloat(e.style.left) + parseFloat(e.style.width),
    background: getComputedStyle(e).backgroundColor,
  })));
  await shot(page, 'exclude-drag-past-edges.png');
  assert.equal(areas.length, 2, JSON.stringify(areas));
  assert.ok(Math.abs(areas[0].right - 100) < 0.01, JSON.stringify(areas[0]));
  assert.deepEqual([areas[1].left, areas[1].top], [0, 0], JSON.stringify(areas[1]));
  // Opaque, under the pointer or not.
  for (const { background } of areas) assert.match(background, /^rgb\(/, background);
  await page.mouse.move(...at(0.7, 0.4));
  await frames(page);
  assert.match(await pageBox.locator('.area').first().evaluate((e) => getComputedStyle(e).backgroundColor), /^rgb\(/);
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await close();
});

test('the re-run\'s card comes into view where it lands and says it is the re-run', async () => {
  const viewport = { width: 720, height: 520 };
  const { page, close } = await openPage(browser, host, viewport);
  // Two cards: the sample's below the long statement's, and the sample read again.
  const firstJob = await (await read(page, sample)).getAttribute('data-job');
  const first = page.locator(`section.card[data-job="${firstJob}"]`);
  const firstName = await first.locator('.card-name').textContent();
  await read(page, long);
  const cards = page.locator('section.card[data-job]');
  assert.equal(await cards.nth(1).getAttribute('data-job'), firstJob);
  await first.evaluate((element) => window.scrollBy(0, element.getBoundingClientRect().top - document.querySelector('.bar').getBoundingClientRect().bottom));
  await first.getByRole('button', { name: 'Exclude areas' }).click();
  const dialog = page.getByRole('dialog', { name: 'Exclude areas' });
  const pageBox = dialog.locator('.page-box[data-page="0"]');
  await dialog.locator('.page-box[data-page="0"] img').evaluate((img) => img.decode());
  const box = await pageBox.boundingBox();
  await page.mouse.move(box.x + box.width * 0.1, box.y + 10);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.5, box.y + 40, { steps: 4 });
  await page.mouse.up();
  await dialog.getByRole('button', { name: 'Run again without these areas' }).click();
  await until('the re-run\'s card', async () => (await cards.count()) === 3);
  // Newest first: it lands at the top of the list.
  const rerun = cards.first();
  await frames(page);
  const place = await rerun.evaluate((element) => ({
    top: element.getBoundingClientRect().top, bar: document.querySelector('.bar').getBoundingClientRect().bottom,
  }));
  await shot(page, 'rerun-lands-720x520.png');
  assert.ok(place.top >= place.bar && place.top < viewport.height - 100, JSON.stringify(place));
  assert.equal(await rerun.locator('.card-name').textContent(), `${firstName} (re-run)`);
  assert.equal(await rerun.getAttribute('aria-label'), `${firstName} (re-run)`);
  assert.equal(await first.locator('.card-name').textContent(), firstName);
  // Its job ends before the page goes, so no later page gets its events.
  await rerun.locator('.stage', { hasText: / transactions · text PDF \(exact\)/ }).waitFor();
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

test('Settings opens with the focus on its first control, and "Done" in sight', async () => {
  for (const viewport of sizes) {
    const { page, close } = await openPage(browser, host, viewport);
    await page.getByRole('button', { name: 'Settings' }).click();
    const settings = page.getByRole('dialog', { name: 'Settings' });
    await settings.waitFor();
    await frames(page);
    // The graphics-card selector is disabled with this engine folder: the first control is the next.
    const first = await settings.evaluate((dialog) =>
      [...dialog.querySelectorAll('button, select, input, summary')].find((e) => !e.disabled)?.textContent ?? null);
    assert.equal(first, 'Replay the setup wizard');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent ?? null), first, named(viewport));
    const done = settings.getByRole('button', { name: 'Done' });
    const place = await done.boundingBox();
    await shot(page, `settings-${named(viewport)}.png`);
    assert.ok(place.y >= 0 && place.y + place.height <= viewport.height, `${named(viewport)}: ${JSON.stringify(place)}`);
    // Nothing covers it, so a click lands on it.
    assert.equal(await done.evaluate((e) => {
      const r = e.getBoundingClientRect();
      return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === e;
    }), true, named(viewport));
    await done.click();
    await settings.waitFor({ state: 'detached' });
    await close();
  }
});

test('after the wizard\'s Back to its first step, and after "Skip setup", the focus is on a control', async () => {
  const fresh = await startHost();
  try {
    const { page, close } = await openPage(browser, fresh, { width: 720, height: 520 });
    const wizard = page.getByRole('dialog', { name: 'Setup' });
    await wizard.waitFor();
    const focused = () => page.evaluate(() => {
      const element = document.activeElement;
      return element && element !== document.body ? `${element.tagName} ${element.textContent.trim().slice(0, 40)}` : null;
    });
    await page.keyboard.press('Enter');  // Continue
    await wizard.getByRole('heading', { name: 'One-time downloads' }).waitFor();
    await wizard.getByRole('button', { name: 'Back' }).click();
    await wizard.getByRole('heading', { name: 'Welcome to Corvalent Varnel' }).waitFor();
    await frames(page);
    assert.equal(await focused(), 'BUTTON Continue');
    await wizard.getByRole('button', { name: 'Skip setup' }).click();
    await wizard.waitFor({ state: 'detached' });
    await frames(page);
    assert.match(await focused() ?? 'nothing', /^DIV \S*Drop bank statements/);
    await shot(page, 'wizard-skipped-720x520.png');
    await close();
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
// section with its own balances. Written once per run.
let twiceMade = null;
function twoAccounts() {
  if (twiceMade) return twiceMade;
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
  twiceMade = twice;
  return twice;
}

test('two accounts with the same label get tabs and file names told apart', async () => {
  const twice = twoAccounts();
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
