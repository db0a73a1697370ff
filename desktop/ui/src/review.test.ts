import { afterEach, describe, expect, it, vi } from 'vitest';
import { parseJson } from './json';

// The review actions of the page (state.ts) on a card of three rows.
afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

async function reviewing() {
  vi.stubGlobal('window', { alert: () => {} });
  const state = await import('./state');
  const cards = await import('./cards');
  const rows = [1000, -250, 700].map((amountCents, i) =>
    `{"date":"2026-01-0${i + 1}","description":"row ${i}","amountCents":${amountCents},"balanceCents":null,"signCertain":true}`);
  state.cards.value = cards.applyResult([], parseJson(
    `{"id":1,"source":"text","path":"/d/march.pdf","pages":[],"accounts":[{"label":null,"statement":{"transactions":[${rows}],` +
      '"recon":{"openingCents":0,"closingCents":1450,"sumCents":1450,"tiesOut":true,"balanceRowsChecked":0,"balanceRowsOk":0},' +
      '"warnings":[],"docType":"statement"}}]}'));
  const rowsShown = () => cards.activeStatement(state.cards.value[0])!.transactions.map((t) => `${t.description} ${t.amountCents}`);
  return { state, card: () => state.cards.value[0], rowsShown };
}

describe('a date edit that is not a date', () => {
  it('keeps the cell open, says why, and marks nothing edited; a real date then commits', async () => {
    const { state, card } = await reviewing();
    state.startEdit(1, 0, 'date');
    expect(state.commitEdit('31/02/2026')).toBe(false);
    expect(state.editing.value).toMatchObject({
      id: 1, row: 0, field: 'date', text: '31/02/2026',
      problem: 'Not a date: type it as YYYY-MM-DD, for example 2026-01-31.',
    });
    expect(card().edited).toBe(false);
    expect(state.commitEdit('2026-02-28')).toBe(true);
    expect(state.editing.value).toBeNull();
    expect(card()).toMatchObject({ edited: true });
    expect(card().accounts[0].statement!.transactions[0].date).toBe('2026-02-28');
  });

  it('closes without a word on an empty date or an amount that is not a number', async () => {
    const { state, card } = await reviewing();
    state.startEdit(1, 1, 'date');
    expect(state.commitEdit('  ')).toBe(true);
    state.startEdit(1, 1, 'amount');
    expect(state.commitEdit('abc')).toBe(true);
    expect(state.editing.value).toBeNull();
    expect(card().edited).toBe(false);
  });
});

describe('a row tool clicked right after a removal', () => {
  it('does nothing on a row the removal moved, for a moment', async () => {
    const { state, rowsShown } = await reviewing();
    state.removeRow(1, 0, 1000);
    // The second click of a double click lands on the row that moved into the removed one's place.
    state.removeRow(1, 0, 1000 + state.kMovedRowGuardMs - 1);
    state.flipRow(1, 1, 1100);
    expect(rowsShown()).toEqual(['row 1 -250', 'row 2 700']);
    // Later, the same clicks act.
    state.flipRow(1, 1, 1000 + state.kMovedRowGuardMs);
    expect(rowsShown()).toEqual(['row 1 -250', 'row 2 -700']);
    state.removeRow(1, 0, 1000 + state.kMovedRowGuardMs);
    expect(rowsShown()).toEqual(['row 2 -700']);
  });

  it('acts at once on rows above the removed one', async () => {
    const { state, rowsShown } = await reviewing();
    state.removeRow(1, 2, 1000);
    state.flipRow(1, 1, 1001);
    expect(rowsShown()).toEqual(['row 0 1000', 'row 1 250']);
  });
});
