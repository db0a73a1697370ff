import { describe, expect, it } from 'vitest';
import {
  type Statement, accountTitles, banner, commitEdit, editProblem, exportFileName, flipSign, isIsoDate, moneyChars, readAccounts,
  recompute, removeRow, sameRows, sameValue, shownWarnings,
} from './statement';

function statement(amounts: bigint[], opening: bigint | null, closing: bigint | null, docType = 'statement'): Statement {
  return recompute({
    transactions: amounts.map((amountCents, i) => ({
      date: `2024-03-0${i + 1}`, description: `row ${i}`, amountCents, balanceCents: null, signCertain: i !== 1,
    })),
    recon: { openingCents: opening, closingCents: closing, sumCents: 0n, tiesOut: null, balanceRowsChecked: 3, balanceRowsOk: 2 },
    warnings: ['a warning'],
    docType,
  });
}

// Opening 100.00, rows summing to -25.50, closing 74.50.
const march = statement([-3000n, 1000n, 1450n, -2000n], 10000n, 7450n);

describe('the tie-out', () => {
  it('reconciles a statement and says so', () => {
    expect(march.recon.sumCents).toBe(-2550n);
    expect(march.recon.tiesOut).toBe(true);
    expect(banner(march)).toEqual({ kind: 'ok', text: '✓ Balances reconcile: opening 100.00 − 25.50 = closing 74.50' });
  });

  it('turns red with the difference when a row of 10.00 is flipped, and back', () => {
    const flipped = flipSign(march, 1);
    expect(flipped.transactions[1]).toMatchObject({ amountCents: -1000n, signCertain: true });
    expect(flipped.recon).toMatchObject({ sumCents: -4550n, tiesOut: false, balanceRowsChecked: 3, balanceRowsOk: 2 });
    // The flip settled the one flagged row: no row is flagged any more.
    expect(banner(flipped)).toEqual({
      kind: 'bad',
      text: '✗ Balances do not reconcile (off by 20.00) — check the rows below against the document; the banner updates as you edit.',
    });
    expect(flipSign(flipped, 1).recon.tiesOut).toBe(true);
    expect(flipped.warnings).toEqual(['a warning']);
  });

  it('asks to fix the flagged rows only while a row is flagged (a guessed sign, a year not printed)', () => {
    const off = commitEdit(march, 0, 'amount', '-31')!;
    expect(banner(off).text).toBe(
      '✗ Balances do not reconcile (off by 1.00) — fix the flagged rows below; the banner updates as you edit.');
    const settled = flipSign(flipSign(off, 1), 1);
    expect(settled.transactions.some((t) => !t.signCertain)).toBe(false);
    expect(banner(settled).text).toBe(
      '✗ Balances do not reconcile (off by 1.00) — check the rows below against the document; the banner updates as you edit.');
    const yearless = { ...settled, transactions: settled.transactions.map((t, i) => (i === 2 ? { ...t, date: '0000-03-03' } : t)) };
    expect(banner(yearless).text).toMatch(/ — fix the flagged rows below;/);
  });

  it('uses "+" for money in and counts a missing balance as unverified', () => {
    const up = statement([500n], 0n, 500n);
    expect(banner(up).text).toBe('✓ Balances reconcile: opening 0.00 + 5.00 = closing 5.00');
    const open = statement([500n], null, 500n);
    expect(open.recon.tiesOut).toBeNull();
    expect(banner(open)).toEqual({
      kind: 'warn', text: 'Opening/closing balance not found in this document; totals were not verified.',
    });
  });

  it('checks an invoice against its printed total', () => {
    const invoice = statement([1000n, 250n], null, 1250n, 'invoice');
    expect(banner(invoice)).toEqual({ kind: 'ok', text: '✓ The line items add up to the printed total: 12.50' });
    const off = commitEdit(invoice, 0, 'amount', '9')!;
    expect(banner(off)).toEqual({
      kind: 'bad', text: '✗ The line items add up to 11.50, but the printed total is 12.50 — review the rows below.',
    });
    const untotalled = statement([1000n], null, null, 'invoice');
    expect(banner(commitEdit(untotalled, 0, 'amount', '1')!)).toEqual({
      kind: 'warn', text: 'No total found on this document; the line items were not verified.',
    });
  });

  it('sums to zero when the last row goes', () => {
    const empty = removeRow(removeRow(statement([700n, 800n], 0n, 0n), 0), 0);
    expect(empty.transactions).toEqual([]);
    expect(empty.recon).toMatchObject({ sumCents: 0n, tiesOut: true });
  });

  it('stays exact beyond 2^53 cents', () => {
    const big = commitEdit(statement([9007199254740000n, 0n], 0n, 9007199254740993n), 1, 'amount', '9.93')!;
    expect(big.recon).toMatchObject({ sumCents: 9007199254740993n, tiesOut: true });
  });
});

describe('cell edits', () => {
  it.each([
    ['amount', '$1,234.5', { amountCents: 123450n, signCertain: true }],
    ['amount', '(45.00)', { amountCents: -4500n, signCertain: true }],
    ['amount', '45.00-', { amountCents: -4500n }],
    ['amount', '\u20ac12.50', { amountCents: 1250n }],
    ['date', ' 2024-02-29 ', { date: '2024-02-29' }],
    ['description', '  Rent  ', { description: 'Rent' }],
  ] as const)('commits %s %j', (field, typed, want) => {
    const edited = commitEdit(march, 1, field, typed)!;
    expect(edited.transactions[1]).toMatchObject(want);
  });

  it.each([
    ['amount', 'abc'],
    ['amount', '12abc'],
    ['amount', ''],
    ['amount', '12,50'],
    ['amount', '1.005'],
    ['date', ''],
    ['date', '2023-02-29'],
    ['date', '2024-13-01'],
    ['date', '3 March'],
    ['date', '2024-3-1'],
    ['description', '   '],
  ] as const)('ignores %s %j', (field, typed) => {
    expect(commitEdit(march, 1, field, typed)).toBeNull();
  });

  it('recomputes after an amount edit but not after a text edit', () => {
    expect(commitEdit(march, 0, 'amount', '-40')!.recon).toMatchObject({ sumCents: -3550n, tiesOut: false });
    expect(commitEdit(march, 0, 'description', 'x')!.recon).toEqual(march.recon);
  });
});

describe('edits in place', () => {
  // What the page does: one list of rows for the life of the card, whatever is edited.
  it('changes the one list of rows and keeps the sum from the rows changed', () => {
    const live = statement([-3000n, 1000n, 1450n, -2000n], 10000n, 7450n);
    const rows = live.transactions;
    const unchanged = rows[0];
    const flipped = flipSign(live, 1, 'in place');
    expect(flipped.transactions).toBe(rows);
    expect(flipped.transactions[0]).toBe(unchanged);
    expect(flipped.transactions[1]).toMatchObject({ amountCents: -1000n, signCertain: true });
    expect(flipped.recon).toMatchObject({ sumCents: -4550n, tiesOut: false });
    const edited = commitEdit(flipped, 3, 'amount', '-0.01', 'in place')!;
    expect(edited.recon).toMatchObject({ sumCents: -2551n, tiesOut: false });
    const removed = removeRow(edited, 0, 'in place');
    expect(removed.transactions).toBe(rows);
    expect(removed.transactions.map((t) => t.amountCents)).toEqual([-1000n, 1450n, -1n]);
    expect(removed.recon).toMatchObject({ sumCents: 449n, tiesOut: false });
    expect(recompute(removed).recon.sumCents).toBe(449n);
    const retitled = commitEdit(removed, 0, 'description', 'x', 'in place')!;
    expect(retitled.recon).toEqual(removed.recon);
  });

  it('sums the rows shown, not the sum the program sent, from the first edit on', () => {
    const sent: Statement = { ...march, recon: { ...march.recon, sumCents: 123n, tiesOut: false } };
    expect(flipSign(sent, 1, 'in place').recon).toMatchObject({ sumCents: -4550n, tiesOut: false });
  });
});

const notAnAmount = 'Not an amount: type it as 1234.56 or -1234.56.';

describe('a date that is not a date, an amount that is not an amount', () => {
  it.each([
    ['date', '31/02/2026', 'Not a date: type it as YYYY-MM-DD, for example 2026-01-31.'],
    ['date', '2026-02-31', 'Not a date: type it as YYYY-MM-DD, for example 2026-01-31.'],
    ['date', ' Jan 3 2026 ', 'Not a date: type it as YYYY-MM-DD, for example 2026-01-31.'],
    ['date', ' 2026-02-28 ', null],
    ['date', '  ', 'Not a date: type it as YYYY-MM-DD, for example 2026-01-31.'],
    ['description', ' ', 'A description cannot be empty: type one, or press Escape to keep the old one.'],
    ['description', ' x ', null],
    ['amount', 'abc', notAnAmount],
    ['amount', '12,50', notAnAmount],
    ['amount', '', notAnAmount],
    ['amount', ' (45.00) ', null],
    ['amount', '\u20ac12.50', null],
    ['amount', '45.00-', null],
    ['description', '31/02/2026', null],
  ] as const)('%s %j: %s', (field, typed, want) => {
    expect(editProblem(field, typed)).toBe(want);
  });
});

describe('a typed text that means what the cell holds', () => {
  const t = { date: '2026-01-05', description: 'RENT', amountCents: -95000n, balanceCents: null, signCertain: false };
  it.each([
    ['amount', '-950', true],
    ['amount', ' -950.00 ', true],
    ['amount', '(950.00)', true],
    ['amount', '950.00-', true],
    ['amount', '950.00', false],
    ['amount', '-950.01', false],
    ['amount', '12,50', false],
    ['date', ' 2026-01-05 ', true],
    ['date', '2026-01-06', false],
    ['description', ' RENT ', true],
    ['description', 'rent', false],
  ] as const)('%s %j: %s', (field, typed, same) => {
    expect(sameValue(t, field, typed)).toBe(same);
  });
});

describe('rows compared as a file holds them', () => {
  const row = { date: '2026-01-05', description: 'RENT', amountCents: -95000n, balanceCents: 1000n, signCertain: false };
  it.each([
    [[row], [row], true],
    [[row], [{ ...row }], true],
    [[row], [{ ...row, signCertain: true }], true],  // the ⚠ is not written
    [[row], [{ ...row, amountCents: 95000n }], false],
    [[row], [{ ...row, balanceCents: null }], false],
    [[row], [{ ...row, date: '2026-01-06' }], false],
    [[row], [{ ...row, description: 'RENT ' }], false],
    [[row], [row, row], false],
  ])('%#', (a, b, same) => {
    expect(sameRows(a, b)).toBe(same);
  });
});

describe('moneyChars', () => {
  const row = (amountCents: bigint, balanceCents: bigint | null) =>
    ({ date: '2026-01-01', description: 'x', amountCents, balanceCents, signCertain: true });
  it.each([
    ['no rows', [], 4],  // 0.00
    ['a small amount', [row(5n, null)], 4],
    ['the widest a balance', [row(-1n, 123456n), row(999n, null)], 7],  // 1234.56
    ['a negative balance wider than any amount', [row(10000n, -1234567n), row(-99n, 5n)], 9],  // -12345.67
    ['a negative amount, balances null', [row(-100000n, null), row(99999n, null)], 8],  // -1000.00
    ['a wide amount after a wide balance', [row(1n, -99999n), row(12345678n, 0n)], 9],  // 123456.78
  ] as const)('%s', (_, rows, want) => {
    expect(moneyChars(rows)).toBe(want);
  });
});

describe('isIsoDate', () => {
  it.each([
    ['2024-02-29', true], ['2000-02-29', true], ['1900-02-29', false], ['2023-04-31', false],
    ['2023-12-31', true], ['2023-00-10', false], ['2023-01-00', false], ['20230101', false],
  ])('%s is %s', (text, want) => expect(isIsoDate(text)).toBe(want));
});

describe('the save dialog name', () => {
  const accounts = readAccounts([
    { label: '1234-5678', statement: march },
    { label: null, statement: march },
  ]);
  it.each([
    ['March.pdf', accounts, 0, 'csv', 'March-account-1234-5678.csv'],
    ['March.pdf', accounts, 1, 'ofx', 'March-account-2.ofx'],
    ['stmt.final.pdf', accounts, 1, 'xlsx', 'stmt.final-account-2.xlsx'],
    ['March.pdf', accounts.slice(0, 1), 0, 'qbo', 'March.qbo'],
    ['noextension', accounts.slice(0, 1), 0, 'nope', 'noextension.csv'],
    ['.hidden', accounts.slice(0, 1), 0, 'csv', '.csv'],
  ])('%s account %i as %s is %s', (name, list, active, fmt, want) => {
    expect(exportFileName(name, list, active, fmt).path).toBe(want);
  });
  it('tells accounts of the same title apart, in the tabs and the file names', () => {
    const same = readAccounts([
      { label: '1234', statement: march }, { label: '1234', statement: march },
      { label: '2', statement: march }, { label: null, statement: march }, { label: '1234', statement: march },
    ]);
    expect(accountTitles(same)).toEqual([
      'Account 1234', 'Account 1234 (2)', 'Account 2', 'Account 4', 'Account 1234 (3)',
    ]);
    expect([0, 1, 4].map((active) => exportFileName('March.pdf', same, active, 'csv').path)).toEqual([
      'March-account-1234.csv', 'March-account-1234 (2).csv', 'March-account-1234 (3).csv',
    ]);
    const twice = readAccounts([{ label: '2', statement: march }, { label: null, statement: march }]);
    expect(accountTitles(twice)).toEqual(['Account 2', 'Account 2 (2)']);
    expect(exportFileName('a.pdf', twice, 1, 'ofx').path).toBe('a-account-2 (2).ofx');
  });

  it.each([
    ['/home/ana/Statements/March.pdf', '/home/ana/Statements/March.csv'],
    ['/March.pdf', '/March.csv'],
    ['March.pdf', 'March.csv'],
    ['', 'March.csv'],
  ])('proposes the file of %j in its folder: %s', (documentPath, want) => {
    expect(exportFileName('March.pdf', accounts.slice(0, 1), 0, 'csv', documentPath).path).toBe(want);
  });

  it('proposes no direction controls from the document\'s name or its account labels', () => {
    const marked = readAccounts([{ label: '12\u202e34', statement: march }, { label: null, statement: march }]);
    expect(exportFileName('PAY\u202eFDP.EXE\u202c.pdf', accounts.slice(0, 1), 0, 'csv').path).toBe('PAYFDP.EXE.csv');
    expect(exportFileName('report\u2067x.pdf', marked, 0, 'csv').path).toBe('reportx-account-1234.csv');
    // The folder's name is cleaned too: such a folder is no folder on disk, and the program then
    // proposes the documents folder.
    expect(exportFileName('a\u202eb.pdf', accounts.slice(0, 1), 0, 'csv', '/d\u202e/a\u202eb.pdf').path)
      .toBe('/d/ab.csv');
  });

  it.each([
    ['a newline, an ESC and a zero-width space in the name', '/home/ana/Mar\nch\u001b\u200b.pdf', '/home/ana/Mar ch.csv'],
    ['in the folder', '/home/a\u001bna\u200b/x\u0085/March.pdf', '/home/ana/x/March.csv'],
  ])('proposes a path without control characters: %s', (_, documentPath, want) => {
    const name = documentPath.slice(documentPath.lastIndexOf('/') + 1);
    const path = exportFileName(name, accounts.slice(0, 1), 0, 'csv', documentPath).path;
    expect(path).toBe(want);
    expect(path).not.toMatch(/[\u0000-\u001f\u007f-\u009f\u200b-\u200f\u202a-\u202e\u2060-\u2069\ufeff]/);
  });

  it('turns white space in a label into dashes', () => {
    const spaced = readAccounts([{ label: 'Joint  Card\tX', statement: march }, { label: null, statement: march }]);
    expect(exportFileName('a.pdf', spaced, 0, 'csv').path).toBe('a-account-joint-card-x.csv');
  });
});

describe('the warnings under the banner', () => {
  const withWarnings = (docType: string, warnings: string[]): Statement => ({ ...march, docType, warnings });
  it.each([
    ['statement', 'balances do not reconcile: opening 1000.00 + transactions -250.00 != closing 950.00', false],
    ['statement', 'opening or closing balance not found; tie-out not checked', false],
    ['invoice', 'line items add up to 21.60 but the printed total is 25.00', false],
    ['invoice', 'no total found on this document; the line items were not verified', false],
    // What the banner does not say stays.
    ['statement', 'signs of 2 transactions inferred from the balance tie-out', true],
    ['statement', "signs of 1 transactions taken from the document's printed column layout", true],
    ['statement', 'column-layout double-check failed: the engine stopped', true],
    ['invoice', 'items before tax add up to 20.00 but the printed subtotal is 19.00', true],
  ] as const)('%s: %j shown %s', (docType, warning, shown) => {
    expect(shownWarnings(withWarnings(docType, ['first', warning, 'last']))).toEqual(shown ? ['first', warning, 'last'] : ['first', 'last']);
  });

  // One row whose sign is a guess (row 1).
  const guessed = statement([-3000n, 1000n, 1450n, -2000n], 10000n, 7450n);
  it.each([
    [guessed, 'signs of 1 transaction inferred from the balance tie-out: check the row marked ⚠'],
    [{ ...guessed, transactions: guessed.transactions.map((t) => ({ ...t, signCertain: false })) },
      'signs of 4 transactions inferred from the balance tie-out: check the rows marked ⚠'],
    // No row marked: the program's count, in a sentence that is right for it.
    [flipSign(guessed, 1), 'signs of 1 transaction inferred from the balance tie-out'],
  ])('counts the inferred signs as the rows marked ⚠ (%#)', (rows, shown) => {
    expect(shownWarnings({ ...rows, warnings: ['signs of 1 transactions inferred from the balance tie-out'] })).toEqual([shown]);
  });

  it('names the dates whose year the document does not print', () => {
    const yearless = (count: number) =>
      ({ ...march, warnings: [], transactions: march.transactions.map((t, i) => (i < count ? { ...t, date: `0000-03-0${i + 1}` } : t)) });
    expect(shownWarnings(yearless(0))).toEqual([]);
    expect(shownWarnings(yearless(1))).toEqual([
      'the document does not print the year of 1 date (shown as 0000): type the year in the row marked ⚠ before saving']);
    expect(shownWarnings(yearless(2))).toEqual([
      'the document does not print the year of 2 dates (shown as 0000): type the year in the rows marked ⚠ before saving']);
  });
});
