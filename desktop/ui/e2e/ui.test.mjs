// The web UI in Debian's Chromium against the test host: the real dispatcher, worker and
// extraction behind the page, the real sample statement, real files saved and read back.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import {
  closeLeftPages, launchBrowser, libofxDtdDir, openPage, readXlsx, run, screenshotDir, shot, sourceDir, startHost,
  tempFolder, until,
} from './harness.mjs';

const sample = join(sourceDir, 'resources/sample-statement.pdf');
const reconciled = '✓ Balances reconcile: opening 2418.36 + 3034.17 = closing 5452.53';
// The sample's signs are all sure: no row is flagged, so the banner does not ask to fix any.
const offBy = (amount) =>
  `✗ Balances do not reconcile (off by ${amount}) — check the rows below against the document; the banner updates as you edit.`;

let host;
let browser;
before(async () => {
  host = await startHost();
  // A first start would bring up the setup wizard over the page.
  await host.invoke('set_onboarded', { on: true });
  browser = await launchBrowser();
});
afterEach(closeLeftPages);
after(async () => {
  await browser?.close();
  await host?.stop();
  console.log(`screenshots in ${screenshotDir}`);
});

// Records every stage line the newest card shows, so a test can tell which stages it went through.
async function watchStages(page) {
  await page.evaluate(() => {
    window.__stages = [];
    const note = () => {
      const stage = document.querySelector('section.card[data-job] .stage')?.textContent;
      if (stage && window.__stages.at(-1) !== stage) window.__stages.push(stage);
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}

// Records every look of every card's progress bar: its stage line, whether it moves, how many
// pages it shows done and its width.
async function watchBars(page) {
  await page.evaluate(() => {
    window.__bars = [];
    const note = () => {
      for (const bar of document.querySelectorAll('section.card[data-job] .progress')) {
        const card = bar.closest('section.card');
        const look = {
          job: card.dataset.job,
          stage: card.querySelector('.stage')?.textContent,
          moving: bar.classList.contains('indeterminate'),
          done: bar.getAttribute('aria-valuenow'),
          width: bar.firstElementChild?.style.width ?? '',
        };
        const last = window.__bars.findLast((b) => b.job === look.job);
        if (JSON.stringify(last) !== JSON.stringify(look)) window.__bars.push(look);
      }
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
}

async function openSample(page) {
  await page.getByRole('button', { name: 'Try it with a sample statement' }).click();
  const card = page.locator('section.card[data-job]').first();
  await card.locator('.stage', { hasText: / transactions · text PDF \(exact\)/ }).waitFor();
  return card;
}

// Date, description and amount of every row as shown, without the flag of an unsure sign (a
// re-run may be less sure of a row once its neighbours' balances are gone).
const rowsOf = (card) =>
  card.locator('tbody tr').evaluateAll((rows) =>
    rows.map((row) => [...row.querySelectorAll('td')].slice(0, 3).map((cell) => cell.firstChild?.textContent.trim() ?? '')));

// The first row whose description holds `text`, by its position: a locator that filtered on the
// text would lose the row while one of its cells is an input.
async function rowWith(card, text) {
  const index = (await rowsOf(card)).findIndex(([, description]) => description.includes(text));
  assert.ok(index >= 0, `no row with ${text}`);
  return card.locator('tbody tr').nth(index);
}

async function typeInto(cell, text) {
  await cell.click();
  const input = cell.page().locator('td.editable input');
  await input.fill(text);
  await input.press('Enter');
}

// The page answers a key or a click on its next render, not at once: wait for what it shows.
async function waitForText(locator, text) {
  for (let waited = 0; waited < 60000; waited += 100) {
    if ((await locator.textContent().catch(() => null)) === text) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.equal(await locator.textContent(), text);
}

test('opens the sample statement, watches it read and sees it reconcile', async () => {
  const { page, problems, close } = await openPage(browser, host);
  await shot(page, 'start.png');
  await watchStages(page);
  const card = await openSample(page);
  // The first event may reach the page before the answer that queued the job.
  const stages = await page.evaluate(() => window.__stages);
  assert.ok(['queued', 'classifying'].includes(stages[0]), stages.join(' | '));
  assert.ok(stages.includes('classifying'), stages.join(' | '));
  assert.match(stages.at(-1), / transactions · text PDF \(exact\)$/);
  const rows = await rowsOf(card);
  assert.ok(rows.length > 20, `only ${rows.length} rows`);
  assert.equal(await card.locator('.stage').textContent(), `${rows.length} transactions · text PDF (exact)`);
  assert.equal(await card.locator('.banner').first().textContent(), reconciled);
  assert.match(await card.locator('.banner').first().getAttribute('class'), /\bok\b/);
  // Every amount is shown with two decimals, money out in red.
  for (const [, , amount] of rows) assert.match(amount, /^-?\d+\.\d\d$/);
  const firstOut = card.locator('td.money.negative').first();
  assert.match(await firstOut.textContent(), /^-/);
  await page.mouse.move(0, 0);
  await shot(page, 'main-reconciled.png');
  assert.deepEqual(problems, []);
  await close();
});

test('edits an amount and sees the difference, then flips a row and back', async () => {
  const { page, close } = await openPage(browser, host);
  const card = await openSample(page);
  const banner = card.locator('.banner').first();
  const bakery = (await rowWith(card, 'CONTACTLESS HARBOUR BAKERY')).locator('td.money').first();
  assert.equal(await bakery.textContent(), '-3.85');

  await typeInto(bakery, '-13.85');
  await waitForText(banner, offBy('10.00'));
  assert.match(await banner.getAttribute('class'), /\bbad\b/);
  assert.match(await card.locator('.stage').textContent(), / · text PDF \(exact\) · edited$/);
  await shot(page, 'unreconciled.png');

  // By keyboard: the committed cell keeps the focus, Enter opens it again.
  await bakery.focus();
  await page.keyboard.press('Enter');
  await page.keyboard.type('$-3.85');
  await page.keyboard.press('Enter');
  await waitForText(bakery, '-3.85');
  await waitForText(banner, reconciled);

  // Text that is not an amount is refused with a note, and Escape leaves the amount alone.
  await typeInto(bakery, '3.85abc');
  await waitForText(bakery.getByRole('alert'), 'Not an amount: type it as 1234.56 or -1234.56.');
  await bakery.locator('input').press('Escape');
  await waitForText(bakery, '-3.85');

  const grocer = await rowWith(card, 'QUAYSIDE GROCERS');
  assert.equal(await grocer.locator('td.money').first().textContent(), '-64.12');
  await grocer.hover();
  await grocer.getByRole('button', { name: 'Flip money in/out' }).click();
  await waitForText(grocer.locator('td.money').first(), '64.12');
  await waitForText(banner, offBy('128.24'));
  await grocer.getByRole('button', { name: 'Flip money in/out' }).click();
  await waitForText(banner, reconciled);
  await close();
});

test('removes a row and sees the count and the tie-out follow', async () => {
  const { page, close } = await openPage(browser, host);
  const card = await openSample(page);
  const before = await rowsOf(card);
  const row = await rowWith(card, 'STANDING ORDER W HARGREAVES');
  await row.hover();
  await row.getByRole('button', { name: 'Remove this row' }).click();
  await until('the row to go', async () => (await rowsOf(card)).length === before.length - 1);
  const after = await rowsOf(card);
  const rent = ([, description]) => description.includes('STANDING ORDER W HARGREAVES');
  assert.equal(after.filter(rent).length, before.filter(rent).length - 1);
  await waitForText(card.locator('.stage'), `${after.length} transactions · text PDF (exact) · edited`);
  await waitForText(card.locator('.banner').first(), offBy('950.00'));
  await close();
});

test('saves the reviewed statement in all four formats', async () => {
  const { page, close } = await openPage(browser, host);
  const card = await openSample(page);
  const kettle = await rowWith(card, 'THE COPPER KETTLE CAFE');
  await typeInto(kettle.locator('td.description'), 'COPPER KETTLE (EDITED)');
  await typeInto(kettle.locator('td.money').first(), '$1.01 CR');
  await waitForText(kettle.locator('td.money').first(), '1.01');
  const rows = await rowsOf(card);
  const folder = tempFolder('varnel-ui-saved-');
  const saved = {};
  for (const [id, label] of [['csv', 'CSV'], ['xlsx', 'Excel'], ['qbo', 'QuickBooks (QBO)'], ['ofx', 'OFX']]) {
    saved[id] = join(folder, `sample.${id}`);
    await card.getByRole('combobox', { name: 'Format' }).selectOption({ label });
    await host.queueDialog(saved[id]);
    await card.getByRole('button', { name: 'Save' }).click();
    for (let waited = 0; !existsSync(saved[id]) && waited < 30000; waited += 100) await page.waitForTimeout(100);
    assert.ok(existsSync(saved[id]), `${id} was not saved`);
  }
  assert.deepEqual((await host.log()).alerts ?? [], []);

  // "$1.01 CR", as a statement prints a credit, is 101 cents.
  const csv = readFileSync(saved.csv, 'utf8').split('\n');
  assert.equal(csv[0], 'Date,Description,Amount,Balance');
  assert.equal(csv.length, rows.length + 2);  // header, rows, and the line feed that ends the last
  assert.ok(csv.some((line) => /^2026-01-06,COPPER KETTLE \(EDITED\),1\.01,/.test(line)), csv.join('\n'));

  const sheet = readXlsx(saved.xlsx);
  const edited = sheet.find((cells) => cells.includes('COPPER KETTLE (EDITED)'));
  assert.ok(edited, JSON.stringify(sheet.slice(0, 5)));
  assert.ok(edited.includes(1.01), JSON.stringify(edited));

  const dtd = libofxDtdDir();
  const lint = run('xmllint', ['--noout', '--dtdvalid', join(dtd, 'ofx201.dtd'), saved.ofx]);
  assert.equal(lint.code, 0, lint.output);
  for (const id of ['ofx', 'qbo']) {
    const dump = run('ofxdump', [saved[id]]).output;
    assert.match(dump, /COPPER KETTLE \(EDITED\)/, `${id}: ${dump.slice(0, 2000)}`);
    assert.match(dump, /Total money amount: 1\.01/, id);
    assert.match(dump, /Ledger balance: 5452\.53/, id);
  }
  await close();
});

// Rows of one page of the sample as printed: lines that start with a day and a month.
function printedRows(pageNumber) {
  const text = run('pdftotext', ['-layout', '-f', String(pageNumber), '-l', String(pageNumber), sample, '-']).output;
  return text.split('\n').filter((line) => /^\s*\d\d [A-Z][a-z]{2}\s{2,}\S/.test(line) && !/(Opening|Closing) balance/.test(line));
}

test('blacks out the rows of one page and sees the re-run lose exactly those', async () => {
  // Tall enough for a whole page in the dialog's scrolling column.
  const { page, close } = await openPage(browser, host, { width: 1080, height: 1800 });
  const first = await openSample(page);
  const original = await rowsOf(first);
  const firstJob = await first.getAttribute('data-job');
  const [onFirstPage, onSecondPage] = [printedRows(1).length, printedRows(2).length];
  assert.ok(onSecondPage > 5, `page 2 has ${onSecondPage} rows`);

  // Escape closes the dialog like "Cancel".
  await first.getByRole('button', { name: 'Exclude areas' }).click();
  const dialog = page.getByRole('dialog', { name: 'Exclude areas' });
  await dialog.waitFor();
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await first.getByRole('button', { name: 'Exclude areas' }).click();
  const run = dialog.getByRole('button', { name: 'Run again without these areas' });
  assert.equal(await run.isDisabled(), true);
  const secondPage = dialog.locator('.page-box[data-page="1"]');
  await secondPage.scrollIntoViewIfNeeded();
  await dialog.locator('.page-box[data-page="1"] img').evaluate((img) => img.decode());
  const box = await secondPage.boundingBox();
  // The whole page but a thin margin, dragged from the bottom right to the top left.
  await page.mouse.move(box.x + box.width * 0.99, box.y + box.height * 0.99);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.01, box.y + box.height * 0.01, { steps: 8 });
  await page.mouse.up();
  await until('the drawn area', async () => (await secondPage.locator('.area').count()) === 1);
  await shot(page, 'exclude-areas.png');
  await run.click();

  const cards = page.locator('section.card[data-job]');
  for (let waited = 0; (await cards.count()) < 2 && waited < 60000; waited += 100) await page.waitForTimeout(100);
  assert.deepEqual((await host.log()).alerts ?? [], []);
  const rerun = cards.first();
  assert.notEqual(await rerun.getAttribute('data-job'), firstJob);
  await rerun.locator('.stage', { hasText: / transactions · text PDF \(exact\)/ }).waitFor();
  const kept = await rowsOf(rerun);
  const expected = [...original.slice(0, onFirstPage), ...original.slice(onFirstPage + onSecondPage)];
  assert.deepEqual(kept, expected);
  // The first card stays as it was.
  assert.equal(await cards.nth(1).getAttribute('data-job'), firstJob);
  assert.deepEqual(await rowsOf(cards.nth(1)), original);
  await shot(page, 'rerun.png');
  await close();
});

test('a scanned document without the model brings up the recognition-model card', async () => {
  const { page, close } = await openPage(browser, host);
  await host.drop([join(sourceDir, 'tests/documents/scanned.pdf')]);
  const card = page.locator('section.card[data-job]', { hasText: 'scanned.pdf' });
  await card.locator('.error').waitFor();
  assert.equal(await card.locator('.stage').textContent(), 'failed');
  const model = page.getByRole('region', { name: 'Recognition model needed for scanned pages' });
  // This host has the build's own model server, the reserved example one: the card says where
  // the files go instead of offering a download that cannot work, and so does the document's
  // card, in the same words.
  await model.locator('.model-by-hand').waitFor();
  const byHand = await model.locator('.model-by-hand').locator('p, li').allTextContents();
  assert.match(byHand[0],
    /^This build cannot download the recognition model\. To read scanned pages and pictures, put its four files in the folder .+\/com\.corvalent\.varnel\/models:$/);
  assert.equal(await model.getByRole('button', { name: 'Download (1.7 GB)' }).count(), 0);
  await card.locator('.model-by-hand').waitFor();
  assert.deepEqual(await card.locator('.error').locator('p, li').allTextContents(), ['This file has scanned pages.', ...byHand]);
  assert.doesNotMatch(await card.textContent(), /download the recognition model first/);
  await shot(page, 'model-required.png');
  await close();
});

test('a file the program cannot read shows its error on its card', async () => {
  const { page, close } = await openPage(browser, host);
  const notes = join(tempFolder('varnel-ui-notes-'), 'notes.txt');
  await host.drop([notes, join(sourceDir, 'tests/documents/corrupt.pdf')]);
  const cards = page.locator('section.card[data-job]');
  await waitForText(cards.nth(1).locator('.card-name'), 'notes.txt');
  await waitForText(cards.nth(1).locator('.error'), 'unsupported file type: .txt');
  await waitForText(cards.nth(0).locator('.card-name'), 'corrupt.pdf');
  await cards.nth(0).locator('.error').waitFor();
  assert.match(await cards.nth(0).locator('.error').textContent(), /^could not open the PDF: /);
  await shot(page, 'errors.png');
  await page.getByRole('button', { name: 'Clear finished' }).click();
  await until('the cards to go', async () => (await cards.count()) === 0);
  await close();
});

test('two documents handed over by another start: the failed card names its file', async () => {
  const { page, close } = await openPage(browser, host);
  // Queued without the page asking, as a second start or the command line hands documents over:
  // the page learns of them from the job events alone.
  await host.invoke('extract_files', { paths: [sample, join(sourceDir, 'tests/documents/scanned.pdf')] });
  const cards = page.locator('section.card[data-job]');
  const failed = cards.filter({ has: page.locator('.stage', { hasText: /^failed$/ }) });
  await failed.locator('.error').waitFor();
  assert.equal(await failed.locator('.card-name').textContent(), 'scanned.pdf');
  // This build cannot download the model: the card says so rather than to download it.
  assert.equal(await failed.locator('.error p').first().textContent(), 'This file has scanned pages.');
  assert.match(await failed.locator('.error .model-by-hand p').first().textContent(), /^This build cannot download the recognition model\./);
  const done = cards.filter({ has: page.locator('.stage', { hasText: / transactions · text PDF \(exact\)/ }) });
  await done.waitFor();
  assert.equal(await done.locator('.card-name').textContent(), 'sample-statement.pdf');
  assert.equal(await cards.count(), 2);
  await shot(page, 'handed-over.png');
  await close();
});

test('picks a document with the keyboard', async () => {
  const { page, close } = await openPage(browser, host);
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.className), 'dropzone');
  await page.keyboard.press('Enter');  // nothing queued: the dialog is cancelled
  await host.queueDialog([sample]);
  await page.keyboard.press('Enter');
  const card = page.locator('section.card[data-job]').first();
  await card.locator('.stage', { hasText: / transactions · text PDF \(exact\)/ }).waitFor();
  assert.equal(await page.locator('section.card[data-job]').count(), 1);
  await close();
});

test('works at the window\'s smallest size', async () => {
  const { page, close } = await openPage(browser, host, { width: 720, height: 520 });
  const card = await openSample(page);
  const overflow = await page.evaluate(() => document.scrollingElement.scrollWidth - window.innerWidth);
  assert.ok(overflow <= 0, `the page is ${overflow} pixels too wide`);
  const save = await card.getByRole('button', { name: 'Save' }).boundingBox();
  assert.ok(save.x + save.width <= 720);
  await shot(page, 'smallest-window.png');
  await close();
});

test('reads a scanned document through the engine and follows it page by page', async () => {
  // A second program whose OCR engine is the stand-in, with model files present.
  const engine = tempFolder('varnel-ui-engine-');
  symlinkSync(process.env.VARNEL_ENGINE_STAND_IN, join(engine, 'llama-server'));
  writeFileSync(join(engine, 'model.gguf'), 'GGUF');
  writeFileSync(join(engine, 'mmproj.gguf'), 'GGUF');
  mkdirSync(join(engine, 'records'));
  const scanning = await startHost({
    VARNEL_ENGINE_DIR: engine,
    VARNEL_MODEL: join(engine, 'model.gguf'),
    VARNEL_MMPROJ: join(engine, 'mmproj.gguf'),
    VARNEL_STAND_IN_DIR: join(engine, 'records'),
  });
  try {
    await scanning.invoke('set_onboarded', { on: true });
    const { page, close } = await openPage(browser, scanning);
    await watchStages(page);
    await watchBars(page);
    // Two at once: the second waits, queued, while the first is read.
    await scanning.drop([join(sourceDir, 'tests/documents/scanned.pdf'), join(sourceDir, 'tests/documents/scanned.pdf')]);
    const cards = page.locator('section.card[data-job]');
    await until('both cards read', async () => (await cards.locator('.stage', { hasText: / · scan$/ }).count()) === 2);
    const card = cards.first();
    const stages = await page.evaluate(() => window.__stages);
    assert.ok(stages.includes('reading page 1 of 1'), stages.join(' | '));
    assert.match(stages.at(-1), /^\d+ transactions? · scan$/);
    // A queued card's bar stands still and empty; while the one page of a scan is read, none is done.
    const bars = await page.evaluate(() => window.__bars);
    const queued = bars.filter((b) => b.stage === 'queued');
    assert.ok(queued.length > 0, JSON.stringify(bars));
    for (const bar of queued) assert.deepEqual([bar.moving, bar.done, bar.width], [false, '0', '0%'], JSON.stringify(bar));
    const reading = bars.filter((b) => b.stage === 'reading page 1 of 1');
    assert.ok(reading.length > 0, JSON.stringify(bars));
    for (const bar of reading) assert.deepEqual([bar.moving, bar.done, bar.width], [false, '0', '0%'], JSON.stringify(bar));
    assert.equal(await page.locator('.model-card').count(), 0);
    await close();
  } finally {
    await scanning.stop();
  }
});
