// What becomes of a person's own edits on the review screen, in Debian's Chromium against the
// test host: edits not saved are never dropped without a question, a cell left as it opened
// changes nothing, an amount the page cannot read for sure is refused with a note, the warnings
// follow the rows, the focus after a removal, and the folder the save dialog proposes.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { closeLeftPages, launchBrowser, openPage, run, shot, sourceDir, startHost, tempFolder, until } from './harness.mjs';

const sample = join(sourceDir, 'resources/sample-statement.pdf');
const sizes = [{ width: 1080, height: 720 }, { width: 720, height: 520 }];
const named = (viewport) => `${viewport.width}x${viewport.height}`;
const notAnAmount = 'Not an amount: type it as 1234.56 or -1234.56.';

let host;
let browser;
let documents;
before(async () => {
  documents = tempFolder('varnel-ui-documents-');
  host = await startHost({ XDG_DOCUMENTS_DIR: documents });
  await host.invoke('set_onboarded', { on: true });
  browser = await launchBrowser();
});
afterEach(closeLeftPages);
after(async () => {
  await browser?.close();
  await host?.stop();
});

// Reads a document; gives its card (found by its job, so it stays that card as others come).
async function read(page, path) {
  const cards = page.locator('section.card[data-job]');
  const before = await cards.count();
  await host.drop([path]);
  await until('the new card', async () => (await cards.count()) > before);
  const card = page.locator(`section.card[data-job="${await cards.first().getAttribute('data-job')}"]`);
  await card.locator('.stage', { hasText: / (transactions|transaction) · text PDF \(exact\)/ }).waitFor();
  return card;
}

// "±" on a card's first row (the row tools show under the pointer).
async function flip(card) {
  const row = card.locator('tbody tr').first();
  await row.hover();
  await row.getByRole('button', { name: 'Flip money in/out' }).click();
}

const cell = (card, row, field) => card.locator(`td[data-cell$=":${row}:${field}"]`);
const stage = (card) => card.locator('.stage').textContent();
const frames = (page, count = 2) =>
  page.evaluate((n) => new Promise((done) => {
    const next = (left) => (left === 0 ? done() : requestAnimationFrame(() => next(left - 1)));
    next(n);
  }), count);

// A statement whose one amount column prints no signs, so no row's sign is sure, and whose
// balances cannot tie out by flipping any of them: opening 100.00, rows 10.00, 20.00 and 5.01
// (read as money out), closing 70.00. Setting the 5.01 row to 0.00 ties it out.
let unsureMade = null;
function unsure() {
  if (unsureMade) return unsureMade;
  const script = `
import sys
from reportlab.lib.pagesizes import letter
from reportlab.pdfgen import canvas
c = canvas.Canvas(sys.argv[1], pagesize=letter, invariant=1)
c.setFont("Helvetica-Bold", 14)
c.drawString(50, 750, "FIRST EXAMPLE BANK")
c.setFont("Helvetica", 10)
c.drawString(50, 732, "Account number 12345678")
c.drawString(50, 718, "Statement period 01/01/2026 to 31/01/2026")
c.drawString(150, 690, "Opening balance")
c.drawRightString(540, 690, "100.00")
c.setFont("Helvetica-Bold", 10)
c.drawString(50, 670, "Date")
c.drawString(150, 670, "Description")
c.drawRightString(540, 670, "Amount")
c.setFont("Helvetica", 10)
y = 652
for date, text, amount in [("05/01/2026", "GROCERY MARKET", "10.00"), ("12/01/2026", "BOOK STORE", "20.00"),
                           ("20/01/2026", "COFFEE HOUSE", "5.01")]:
    c.drawString(50, y, date)
    c.drawString(150, y, text)
    c.drawRightString(540, y, amount)
    y -= 14
c.drawString(150, y - 6, "Closing balance")
c.drawRightString(540, y - 6, "70.00")
c.showPage()
c.save()`;
  const path = join(tempFolder('varnel-ui-unsure-'), 'unsure.pdf');
  writeFileSync(`${path}.py`, script);
  const made = run('/usr/bin/python3', [`${path}.py`, path]);
  assert.equal(made.code, 0, made.output);
  unsureMade = path;
  return path;
}

test('clicking into an amount and away changes nothing, on a flagged row too', async () => {
  const { page, close } = await openPage(browser, host);
  const card = await read(page, unsure());
  const banner = card.locator('.banner').first();
  const before = { banner: await banner.textContent(), stage: await stage(card) };
  assert.match(before.banner, /^✗ Balances do not reconcile \(off by 5\.01\)/);
  assert.equal(await card.locator('tr.uncertain').count(), 3);
  for (const field of ['amount', 'description', 'date']) {
    await cell(card, 0, field).click();
    await card.locator('td.editable input').waitFor();
    await card.locator('.card-name').click();  // away
    await frames(page);
    assert.equal(await card.locator('td.editable input').count(), 0, field);
    assert.deepEqual({ banner: await banner.textContent(), stage: await stage(card) }, before, field);
    assert.equal(await card.locator('tr.uncertain').count(), 3, field);
    assert.equal(await cell(card, 0, 'description').locator('.flag').count(), 1, field);
  }
  // Enter on a cell as it opened changes nothing either, nor the same amount or date in another
  // form.
  for (const [field, typed] of [['amount', null], ['amount', '-10'], ['amount', '(10.00)'], ['amount', ' 10.00- '], ['date', ' 2026-01-05 ']]) {
    await cell(card, 0, field).click();
    if (typed !== null) await cell(card, 0, field).locator('input').fill(typed);
    await page.keyboard.press('Enter');
    await frames(page);
    assert.deepEqual({ banner: await banner.textContent(), stage: await stage(card) }, before, `${field} ${typed}`);
    assert.equal(await card.locator('tr.uncertain').count(), 3, `${field} ${typed}`);
  }
  assert.equal(await closeAsked(page), false);
  await close();
});

const closeAsked = (page) => page.evaluate(() => window.__varnelCloseRequest?.() ?? false);

test('a row flipped back is not unsaved, and the banner asks to fix flagged rows only while some are', async () => {
  const { page, close } = await openPage(browser, host);
  const card = await read(page, unsure());
  const banner = card.locator('.banner').first();
  const question = page.getByRole('alertdialog');
  await flip(card);
  assert.equal(await closeAsked(page), true);
  await question.waitFor();
  await page.keyboard.press('Escape');
  await question.waitFor({ state: 'detached' });
  await flip(card);
  assert.equal(await closeAsked(page), false);
  // Every row flipped twice: the signs are the person's now, none is flagged, and nothing is unsaved.
  assert.match(await banner.textContent(), / — fix the flagged rows below; /);
  for (const row of [1, 2]) {
    for (let twice = 0; twice < 2; twice++) {
      await card.locator('tbody tr').nth(row).hover();
      await card.locator('tbody tr').nth(row).getByRole('button', { name: 'Flip money in/out' }).click();
    }
  }
  await until('the flags to go', async () => (await card.locator('tr.uncertain').count()) === 0);
  assert.equal(await banner.textContent(),
    '✗ Balances do not reconcile (off by 5.01) — check the rows below against the document; the banner updates as you edit.');
  await shot(page, 'banner-no-flagged-rows.png');
  assert.equal(await closeAsked(page), false);
  await close();
});

test('a cell typed into and not entered makes Close and Clear ask; Cancel gives the focus back', async () => {
  for (const viewport of sizes) {
    const { page, close } = await openPage(browser, host, viewport);
    const question = page.getByRole('alertdialog');
    // The focused cell, "<cell> input" for the input of an open cell, or a button's text.
    const focused = () => page.evaluate(() => {
      const element = document.activeElement;
      if (element?.dataset.cell) return element.dataset.cell;
      const cell = element?.closest('td[data-cell]');
      return cell ? `${cell.dataset.cell} input` : element?.textContent;
    });
    const card = await read(page, sample);
    const id = await card.getAttribute('data-job');

    // A refused text not entered, with nothing else unsaved: both questions ask about it, and
    // the cell keeps it.
    const amount = cell(card, 1, 'amount');
    await amount.click();
    await amount.locator('input').fill('12,50');
    await page.getByRole('button', { name: 'Clear finished' }).click();
    await question.waitFor();
    assert.equal(await question.locator('p').textContent(), 'Clear and lose the edits of 1 document?', named(viewport));
    await shot(page, `clear-question-typed-${named(viewport)}.png`);
    await question.getByRole('button', { name: 'Cancel' }).click();
    await question.waitFor({ state: 'detached' });
    assert.equal(await focused(), 'Clear finished');
    await amount.locator('input').focus();
    assert.equal(await closeAsked(page), true);
    await question.getByRole('button', { name: 'Cancel' }).click();
    await question.waitFor({ state: 'detached' });
    assert.equal(await focused(), `${id}:1:amount input`);
    assert.equal(await amount.locator('input').inputValue(), '12,50');
    await page.keyboard.press('Escape');
    assert.equal(await closeAsked(page), false);

    // A text typed and not entered.
    const description = cell(card, 0, 'description');
    await description.click();
    await description.locator('input').fill('TYPED, NOT ENTERED');
    assert.equal(await closeAsked(page), true);
    await question.waitFor();
    assert.equal(await question.locator('p').textContent(), 'Close and lose the edits of 1 document?');
    await page.keyboard.press('Escape');
    await question.waitFor({ state: 'detached' });
    // Leaving the cell for the question entered it, as leaving it any other way does; the
    // keyboard is back on the cell.
    assert.equal(await description.textContent(), 'TYPED, NOT ENTERED');
    assert.equal(await focused(), `${id}:0:description`);
    assert.match(await stage(card), / · edited$/);
    await close();
  }
});

test('an amount the page cannot read for sure is refused with a note; the reader\'s forms are taken', async () => {
  for (const viewport of sizes) {
    const { page, close } = await openPage(browser, host, viewport);
    const card = await read(page, sample);
    const amount = cell(card, 2, 'amount');
    const shown = await amount.textContent();
    for (const typed of ['12,50', '', '12.345', '1e2', 'abc']) {
      await amount.click();
      const input = amount.locator('input');
      await input.fill(typed);
      await input.press('Enter');
      assert.equal(await input.inputValue(), typed, `${named(viewport)} ${typed}`);
      const note = amount.getByRole('alert');
      assert.equal(await note.textContent(), notAnAmount, typed);
      if (typed === '12,50') {
        await shot(page, `not-an-amount-${named(viewport)}.png`);
        // The note shows whole, inside the table's box.
        const inBox = await note.evaluate((element) => {
          const box = element.closest('.table-box').getBoundingClientRect();
          const r = element.getBoundingClientRect();
          return r.left >= box.left - 0.5 && r.right <= box.right + 0.5;
        });
        assert.equal(inBox, true, named(viewport));
      }
      // Leaving it does not take it either.
      await card.locator('.card-name').click();
      assert.equal(await input.count(), 1, typed);
      assert.doesNotMatch(await stage(card), /edited/, typed);
      await input.press('Escape');
      assert.equal(await amount.textContent(), shown, typed);
    }
    for (const [typed, want] of [['(45.00)', '-45.00'], ['\u20ac12.50', '12.50'], ['45.00-', '-45.00'],
      ['1,234.50', '1234.50'], ['$ - 7', '-7.00'], ['12.50 CR', '12.50'], [shown, shown]]) {
      await amount.click();
      await amount.locator('input').fill(typed);
      await amount.locator('input').press('Enter');
      assert.equal(await amount.textContent(), want, typed);
    }
    await close();
  }
});

test('the tie-out\'s warning goes when the edited rows tie out, and shows never beside its banner', async () => {
  const { page, close } = await openPage(browser, host);
  const card = await read(page, unsure());
  const texts = () => card.locator('.banner').allTextContents();
  const before = await texts();
  assert.equal(before.length, 1, before.join(' | '));
  assert.match(before[0], /^✗ Balances do not reconcile \(off by 5\.01\)/);
  await shot(page, 'warnings-unreconciled.png');
  await cell(card, 2, 'amount').click();
  await card.locator('td.editable input').fill('0');
  await card.locator('td.editable input').press('Enter');
  await until('the banner to turn green', async () => (await texts())[0]?.startsWith('✓ Balances reconcile'));
  assert.deepEqual(await texts(), ['✓ Balances reconcile: opening 100.00 − 30.00 = closing 70.00']);
  await shot(page, 'warnings-reconciled.png');
  await close();
});

test('after ✕ removes a row the focus is on the first cell of the row that took its place', async () => {
  const { page, close } = await openPage(browser, host);
  const card = await read(page, sample);
  const id = await card.getAttribute('data-job');
  const count = async () => Number((await stage(card)).split(' ')[0]);
  const before = await count();
  const third = await cell(card, 2, 'description').textContent();
  await cell(card, 1, 'amount').focus();  // the row's tools show while the row has the focus
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Remove this row');
  await page.keyboard.press('Space');
  await until('the row to go', async () => (await count()) === before - 1);
  await frames(page);
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.cell ?? null), `${id}:1:date`);
  assert.equal(await cell(card, 1, 'description').textContent(), third);
  // A second Space, after the moment a moved row ignores clicks, removes nothing.
  await page.waitForTimeout(600);
  await page.keyboard.press('Space');
  await frames(page);
  assert.equal(await count(), before - 1);

  // The last row gone, the focus goes to the row before it.
  const last = before - 2;
  await cell(card, last, 'amount').focus();
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Space');
  await until('the last row to go', async () => (await count()) === before - 2);
  await frames(page);
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.cell ?? null), `${id}:${last - 1}:date`);
  await close();
});

test('edits not saved are kept by "Clear finished" and asked about when the window closes', async () => {
  const { page, close } = await openPage(browser, host);
  const closeAsked = () => page.evaluate(() => window.__varnelCloseRequest?.() ?? false);
  const question = page.getByRole('alertdialog');
  const first = await read(page, sample);
  assert.equal(await closeAsked(), false);  // nothing edited: the window closes at once
  await flip(first);
  const second = await read(page, sample);
  await cell(second, 0, 'description').click();
  await second.locator('td.editable input').fill('EDITED');
  await second.locator('td.editable input').press('Enter');

  await page.getByRole('button', { name: 'Clear finished' }).click();
  await question.waitFor();
  assert.equal(await question.locator('p').textContent(), 'Clear and lose the edits of 2 documents?');
  await shot(page, 'clear-question.png');
  await question.getByRole('button', { name: 'Cancel' }).click();
  await question.waitFor({ state: 'detached' });
  assert.equal(await page.locator('section.card[data-job]').count(), 2);

  const closes = async () => (await host.log()).closes;
  for (const viewport of sizes) {
    await page.setViewportSize(viewport);
    assert.equal(await closeAsked(), true);
    await question.waitFor();
    assert.equal(await question.locator('p').textContent(), 'Close and lose the edits of 2 documents?');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Cancel');
    await shot(page, `close-question-${named(viewport)}.png`);
    await page.keyboard.press('Escape');
    await question.waitFor({ state: 'detached' });
  }
  assert.equal(await closes(), 0);

  // Saved in any format, a card counts as saved; the other still asks.
  const saved = join(tempFolder('varnel-ui-edits-saved-'), 'sample.qbo');
  await second.getByRole('combobox', { name: 'Format' }).selectOption({ label: 'QuickBooks (QBO)' });
  await host.queueDialog(saved);
  await second.getByRole('button', { name: 'Save' }).click();
  await until('the file', () => existsSync(saved));
  await until('the card to count as saved', async () => {
    const asked = await closeAsked();
    const text = asked ? await question.locator('p').textContent() : '';
    if (asked) await page.keyboard.press('Escape');
    return text === 'Close and lose the edits of 1 document?';
  });
  await question.waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Clear finished' }).click();
  await question.getByRole('button', { name: 'Clear' }).click();
  await until('the cards to go', async () => (await page.locator('section.card[data-job]').count()) === 0);
  assert.equal(await closeAsked(), false);

  // "Close" closes the window.
  const third = await read(page, sample);
  await flip(third);
  assert.equal(await closeAsked(), true);
  await question.getByRole('button', { name: 'Close' }).click();
  await until('the window to be closed', async () => (await closes()) === 1);
  await close();
});

test('saving while a refused cell is still open says so and writes nothing', async () => {
  const { page, close } = await openPage(browser, host);
  const card = await read(page, sample);
  const amount = cell(card, 1, 'amount');
  await amount.click();
  await amount.locator('input').fill('12,50');
  await amount.locator('input').press('Enter');
  await amount.getByRole('alert').waitFor();
  const before = await host.log();
  await card.getByRole('button', { name: 'Save' }).click();
  await until('the page to say so', async () => (await host.log()).alerts.length > before.alerts.length);
  const after = await host.log();
  assert.equal(after.alerts.at(-1),
    'Not saved: a cell still holds an entry that was refused. Correct it or press Escape, then save again.');
  assert.equal(after.savePaths.length, before.savePaths.length);  // no save dialog
  assert.equal(await amount.locator('input').inputValue(), '12,50');
  // The advice works: the refused cell has the keyboard, Escape closes it, and saving saves.
  assert.equal(await page.evaluate(() => document.activeElement?.closest('td')?.dataset.cell), await amount.getAttribute('data-cell'));
  await page.keyboard.press('Escape');
  assert.equal(await amount.locator('input').count(), 0);
  await host.queueDialog(null);
  await card.getByRole('button', { name: 'Save' }).click();
  await until('the save dialog', async () => (await host.log()).savePaths.length > before.savePaths.length);
  assert.equal((await host.log()).alerts.length, after.alerts.length);
  await close();
});

test('Save enters the text typed into an open cell of its card before the file is written', async () => {
  const { page, close } = await openPage(browser, host);
  const card = await read(page, sample);
  const saved = join(tempFolder('varnel-ui-typed-save-'), 'typed.csv');
  const description = cell(card, 0, 'description');
  await description.click();
  await description.locator('input').fill('TYPED THEN SAVED');
  await host.queueDialog(saved);
  await card.getByRole('button', { name: 'Save' }).click();
  await until('the file', () => existsSync(saved));
  assert.match(readFileSync(saved, 'utf8').split('\n')[1], /^[\d-]+,TYPED THEN SAVED,/);
  // The page learns of the save from the command's answer, which can come after the file.
  const question = page.getByRole('alertdialog');
  await until('the card to count as saved', async () => {
    if (!(await closeAsked(page))) return true;
    await question.waitFor();
    await page.keyboard.press('Escape');
    await question.waitFor({ state: 'detached' });
    return false;
  });
  await close();
});

test('the save dialog proposes the documents folder for a document in a folder the user cannot write', async () => {
  const { page, close } = await openPage(browser, host);
  const proposed = async (card) => {
    const before = (await host.log()).savePaths.length;
    await card.getByRole('button', { name: 'Save' }).click();
    await until('the save dialog', async () => (await host.log()).savePaths.length > before);
    return (await host.log()).savePaths.at(-1);
  };
  const folder = tempFolder('varnel-ui-edits-doc-');
  const document = join(folder, 'march.pdf');
  copyFileSync(sample, document);
  const card = await read(page, document);
  assert.equal(await proposed(card), join(folder, 'march.csv'));
  // The folder is gone (as the installed sample's folder is closed to the user): the documents
  // folder instead.
  rmSync(folder, { recursive: true });
  assert.equal(await proposed(card), join(documents, 'march.csv'));
  await close();
});
