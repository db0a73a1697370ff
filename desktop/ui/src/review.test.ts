import { afterEach, describe, expect, it, vi } from 'vitest';
import { parseJson } from './json';

// The review actions of the page (state.ts) on a card of three rows.
afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

// The commands the page calls answer as `answers` says (by command name), and the page's alerts
// are kept in `alerts`.
async function reviewing(answers: { [cmd: string]: string } = {}) {
  const alerts: string[] = [];
  const asked: string[] = [];
  vi.stubGlobal('window', { alert: (text: string) => alerts.push(text) });
  vi.stubGlobal('fetch', async (url: string) => {
    const cmd = decodeURIComponent(url.slice(url.lastIndexOf('/') + 1));
    asked.push(cmd);
    if (!(cmd in answers)) throw new Error('no answer');
    return { text: async () => answers[cmd] };
  });
  const state = await import('./state');
  const cards = await import('./cards');
  // The middle row's sign is not certain.
  const rows = [1000, -250, 700].map((amountCents, i) =>
    `{"date":"2026-01-0${i + 1}","description":"row ${i}","amountCents":${amountCents},"balanceCents":null,"signCertain":${i !== 1}}`);
  state.cards.value = cards.applyResult([], parseJson(
    `{"id":1,"source":"text","path":"/d/march.pdf","pages":[],"accounts":[{"label":null,"statement":{"transactions":[${rows}],` +
      '"recon":{"openingCents":0,"closingCents":1450,"sumCents":1450,"tiesOut":true,"balanceRowsChecked":0,"balanceRowsOk":0},' +
      '"warnings":[],"docType":"statement"}}]}'));
  const rowsShown = () => cards.activeStatement(state.cards.value[0])!.transactions.map((t) => `${t.description} ${t.amountCents}`);
  return { state, card: () => state.cards.value[0], rowsShown, alerts, asked };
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

  it.each([
    ['date', 'Not a date: type it as YYYY-MM-DD, for example 2026-01-31.'],
    ['description', 'A description cannot be empty: type one, or press Escape to keep the old one.'],
  ] as const)('refuses an emptied %s with a note and keeps the cell open', async (field, problem) => {
    const { state, card } = await reviewing();
    const before = card();
    state.startEdit(1, 1, field);
    expect(state.commitEdit('  ')).toBe(false);
    expect(state.editing.value).toMatchObject({ field, text: '  ', problem });
    expect(card()).toBe(before);
  });
});

describe('an amount the editor cannot read for sure', () => {
  it.each(['abc', '12,50', ''])('keeps the cell open on %j, says why, and changes nothing', async (typed) => {
    const { state, card } = await reviewing();
    state.startEdit(1, 0, 'amount');
    expect(state.commitEdit(typed)).toBe(false);
    expect(state.editing.value).toMatchObject({
      row: 0, field: 'amount', text: typed,
      problem: 'Not an amount: type it as 1234.56 or -1234.56.',
    });
    expect(card().edited).toBe(false);
    expect(card().accounts[0].statement!.transactions[0].amountCents).toBe(1000n);
  });
});

describe('a cell left as it opened', () => {
  it.each([
    ['amount', '-2.50'],
    ['amount', ' -2.50 '],
    ['amount', '-2.5'],  // the same amount in another form
    ['amount', '(2.50)'],
    ['description', 'row 1'],
    ['date', '2026-01-02'],
  ] as const)('%s %j keeps the row, its flag and the card as they were', async (field, typed) => {
    const { state, card } = await reviewing();
    const before = card();
    state.startEdit(1, 1, field);
    expect(state.commitEdit(typed)).toBe(true);
    expect(state.editing.value).toBeNull();
    expect(card()).toBe(before);
    expect(card().accounts[0].statement!.transactions[1]).toMatchObject({ amountCents: -250n, signCertain: false });
  });

  it('after a refused text, takes the text it opened with back without a change', async () => {
    const { state, card } = await reviewing();
    const before = card();
    state.startEdit(1, 1, 'amount');
    expect(state.commitEdit('12,50')).toBe(false);
    expect(state.commitEdit('-2.50')).toBe(true);
    expect(card()).toBe(before);
  });

  it('a new amount on the flagged row clears its flag', async () => {
    const { state, card } = await reviewing();
    state.startEdit(1, 1, 'amount');
    expect(state.commitEdit('2.50')).toBe(true);
    expect(card().accounts[0].statement!.transactions[1]).toMatchObject({ amountCents: 250n, signCertain: true });
    expect(card().edited).toBe(true);
  });
});

describe('edits not saved', () => {
  const saving = { 'shell:save_dialog': '{"ok":"/d/march.csv"}', export_statement: '{"ok":null}' };

  it('make "Clear finished" ask first, naming how many; Cancel keeps the card, Clear removes it', async () => {
    const { state } = await reviewing();
    state.flipRow(1, 0, 0);
    state.clearFinished();
    expect(state.question.value).toMatchObject({ text: 'Clear and lose the edits of 1 document?', confirm: 'Clear' });
    state.answerQuestion(false);
    expect(state.question.value).toBeNull();
    expect(state.cards.value).toHaveLength(1);
    state.clearFinished();
    state.answerQuestion(true);
    expect(state.cards.value).toHaveLength(0);
  });

  it('make closing the window ask; without them it closes at once', async () => {
    const { state, asked } = await reviewing({ 'shell:close_window': '{"ok":null}' });
    expect(state.closeRequested()).toBe(false);
    state.removeRow(1, 2, 0);
    expect(state.closeRequested()).toBe(true);
    expect(state.question.value).toMatchObject({ text: 'Close and lose the edits of 1 document?', confirm: 'Close' });
    state.answerQuestion(false);
    expect(asked).not.toContain('shell:close_window');
    expect(state.closeRequested()).toBe(true);
    state.answerQuestion(true);
    await vi.waitFor(() => expect(asked).toContain('shell:close_window'));
  });

  it('are saved once the current rows were saved in any format; a later edit needs saving again', async () => {
    const { state } = await reviewing(saving);
    state.flipRow(1, 0, 0);
    await state.saveCard(1);
    expect(state.closeRequested()).toBe(false);
    state.startEdit(1, 0, 'description');
    state.commitEdit('rent');
    expect(state.closeRequested()).toBe(true);
    state.answerQuestion(false);
    await state.saveCard(1);
    state.clearFinished();
    expect(state.question.value).toBeNull();
    expect(state.cards.value).toHaveLength(0);
  });

  it('include a row flipped only while its sign differs from the one saved', async () => {
    const { state } = await reviewing(saving);
    state.flipRow(1, 0, 0);
    expect(state.closeRequested()).toBe(true);
    state.answerQuestion(false);
    state.flipRow(1, 0, 0);
    expect(state.closeRequested()).toBe(false);
    // Saved with the row flipped, the saved sign is the flipped one.
    state.flipRow(1, 0, 0);
    await state.saveCard(1);
    expect(state.closeRequested()).toBe(false);
    state.flipRow(1, 0, 0);
    expect(state.closeRequested()).toBe(true);
  });

  it.each([
    ['description', 'typed', true],
    ['amount', '12,50', true],  // would be refused: still something typed
    ['amount', '10', false],  // the amount the cell holds
  ] as const)('include a cell holding typed text not entered (%s %j: %s)', async (field, typed, asks) => {
    const { state, card } = await reviewing();
    state.startEdit(1, 0, field);
    state.typing(typed);
    expect(state.closeRequested()).toBe(asks);
    if (asks) expect(state.question.value?.text).toBe('Close and lose the edits of 1 document?');
    state.answerQuestion(false);
    state.clearFinished();
    expect(state.question.value?.text ?? null).toBe(asks ? 'Clear and lose the edits of 1 document?' : null);
    expect(state.cards.value).toHaveLength(asks ? 1 : 0);
    if (asks) expect(card().edited).toBe(false);  // asking entered nothing
  });

  it('a save enters the text typed into an open cell of its card first', async () => {
    const { state, asked } = await reviewing(saving);
    state.startEdit(1, 0, 'description');
    state.typing('typed, not entered');
    await state.saveCard(1);
    expect(state.editing.value).toBeNull();
    expect(asked).toContain('export_statement');
    expect(state.cards.value[0].accounts[0].statement!.transactions[0].description).toBe('typed, not entered');
    expect(state.closeRequested()).toBe(false);
  });

  it('a save while a refused cell is open says so and writes nothing', async () => {
    const { state, alerts, asked } = await reviewing(saving);
    state.startEdit(1, 0, 'amount');
    state.commitEdit('12,50');
    await state.saveCard(1);
    await vi.waitFor(() => expect(alerts).toEqual([
      'Not saved: a cell still holds an entry that was refused. Correct it or press Escape, then save again.',
    ]));
    expect(asked).not.toContain('export_statement');
    // The refused cell is asked to take the focus back, so that Escape answers it.
    expect(state.refocusEdit.value).toBe(1);
    expect(state.editing.value).toMatchObject({ row: 0, field: 'amount', text: '12,50' });
  });
});

describe('another account\'s tab', () => {
  async function twoAccounts() {
    const review = await reviewing();
    const card = review.card();
    review.state.cards.value = [{ ...card, accounts: [card.accounts[0], { ...card.accounts[0], label: 'other' }] }];
    return review;
  }

  it('enters the text typed into an open cell of the card, as leaving the cell does', async () => {
    const { state, card } = await twoAccounts();
    state.startEdit(1, 0, 'description');
    state.typing('typed before the tab');
    expect(state.chooseAccount(1, 1)).toBe(true);
    expect(card().active).toBe(1);
    expect(card().accounts[0].statement!.transactions[0].description).toBe('typed before the tab');
    expect(card().accounts[0].unsaved).toBe(true);
  });

  it('stays, with the cell open and asked to take the focus, when the typed text is refused', async () => {
    const { state, card } = await twoAccounts();
    state.startEdit(1, 0, 'amount');
    state.typing('12,50');
    expect(state.chooseAccount(1, 1)).toBe(false);
    expect(card().active).toBe(0);
    expect(state.editing.value).toMatchObject({ text: '12,50', problem: 'Not an amount: type it as 1234.56 or -1234.56.' });
    expect(state.refocusEdit.value).toBe(1);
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
