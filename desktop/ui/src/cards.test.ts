import { describe, expect, it } from 'vitest';
import {
  type Card, addQueued, applyError, applyResult, applyStatus, cardTitle, chooseAccount, clearFinished, commitCell, flipRow,
  pagesDone, removeTransaction, stageLine,
} from './cards';
import { parseJson } from './json';

const statementJson = (amounts: number[], docType = 'statement') => ({
  transactions: amounts.map((amountCents, i) => ({
    date: '2024-03-01', description: `row ${i}`, amountCents, balanceCents: null, signCertain: true,
  })),
  recon: { openingCents: 0, closingCents: amounts.reduce((a, b) => a + b, 0), sumCents: amounts.reduce((a, b) => a + b, 0), tiesOut: true, balanceRowsChecked: 0, balanceRowsOk: 0 },
  warnings: [],
  docType,
});

const result = (id: number, path: string, accounts: object[], source = 'text') => ({
  id, source, path, accounts, pages: [{ index: 0, file: `/pages/${id}/p0.png`, w: 918, h: 1188 }],
});

describe('job cards', () => {
  it('adds queued cards in order, each named after its file', () => {
    const cards = addQueued([], [{ id: 1, path: '/docs/a.pdf' }, { id: 2, path: 'C:\\docs\\b.png' }]);
    expect(cards.map((c) => [c.id, c.name, c.stage, c.fmt, c.active])).toEqual([
      [1, 'a.pdf', 'queued', 'csv', 0],
      [2, 'b.png', 'queued', 'csv', 0],
    ]);
  });

  it('makes a card for an event of an unknown job, which learns its name from the result', () => {
    let cards = applyStatus([], { id: 7, stage: 'classifying', page: 0, pages: 0 });
    expect(cards[0]).toMatchObject({ id: 7, name: 'document', path: '', stage: 'classifying' });
    cards = applyResult(cards, result(7, '/x/autoload.pdf', [{ label: null, statement: statementJson([100]) }]));
    expect(cards[0]).toMatchObject({ name: 'autoload.pdf', path: '/x/autoload.pdf', stage: 'done' });
  });

  it.each([
    ['a status', (cards: Card[]) => applyStatus(cards, { id: 8, stage: 'classifying', page: 0, pages: 0, path: '/h/scan.pdf' })],
    ['an error', (cards: Card[]) => applyError(cards, { id: 8, message: 'MODEL_REQUIRED', path: '/h/scan.pdf' }).cards],
  ])('names a card made from events after the first that carries the path: %s', (_, event) => {
    const cards = event(applyStatus([], { id: 8, stage: 'classifying', page: 0, pages: 0 }));
    expect(cards[0]).toMatchObject({ id: 8, name: 'scan.pdf', path: '/h/scan.pdf' });
    // A card that knows its path keeps it.
    const later = applyError(cards, { id: 8, message: 'x', path: '/other/b.pdf' }).cards;
    expect(later[0]).toMatchObject({ name: 'scan.pdf', path: '/h/scan.pdf', stage: 'failed' });
  });

  it('keeps one card when an event beats the answer of extract_files', () => {
    let cards = applyStatus([], { id: 3, stage: 'classifying', page: 0, pages: 0 });
    cards = addQueued(cards, [{ id: 3, path: '/d/c.pdf' }]);
    expect(cards).toHaveLength(1);
    expect(cards[0]).toMatchObject({ name: 'c.pdf', path: '/d/c.pdf', stage: 'classifying' });
  });

  it('names a re-run\'s card as the re-run, also when an event made the card first', () => {
    const first = addQueued([], [{ id: 1, path: '/d/march.pdf' }]);
    const queued = addQueued(first, [{ id: 2, path: '/d/march.pdf' }], 'rerun');
    const early = addQueued(applyStatus(first, { id: 2, stage: 'classifying', page: 0, pages: 0 }), [{ id: 2, path: '/d/march.pdf' }], 'rerun');
    for (const cards of [queued, early]) {
      expect(cards.map(cardTitle)).toEqual(['march.pdf', 'march.pdf (re-run)']);
      // The file name it proposes is the document's, as for the first run.
      expect(cards[1].name).toBe('march.pdf');
    }
  });

  it.each([
    ['classifying', 0, 0, 'classifying', 0],
    ['recognizing', 2, 5, 'reading page 2 of 5', 1],
    ['recognizing', 0, 0, 'recognizing', 0],
    ['recognizing', 1, 1, 'reading page 1 of 1', 0],
    ['recognizing', 1, 2, 'reading page 1 of 2', 0],
    ['checking columns', 3, 4, 'verifying columns 3 of 4', 2],
    ['recognizing', 9, 4, 'reading page 9 of 4', 4],
  ])('shows the stage %s %i/%i as %j with %i pages done', (stage, page, pages, line, done) => {
    const cards = applyStatus(addQueued([], [{ id: 1, path: 'a.pdf' }]), { id: 1, stage, page, pages });
    expect(stageLine(cards[0])).toBe(line);
    expect(pagesDone(cards[0])).toBe(done);
  });

  it('counts the active account and marks edits on the stage line', () => {
    let cards = applyResult(addQueued([], [{ id: 1, path: 'a.pdf' }]), result(1, 'a.pdf', [
      { label: '1234', statement: statementJson([100, -50, 25]) },
      { label: null, statement: statementJson([10], 'invoice') },
    ]));
    expect(stageLine(cards[0])).toBe('3 transactions · text PDF (exact)');
    cards = chooseAccount(cards, 1, 1);
    expect(stageLine(cards[0])).toBe('1 line item · text PDF (exact)');
    cards = flipRow(cards, 1, 0);
    expect(stageLine(cards[0])).toBe('1 line item · text PDF (exact) · edited');
    expect(cards[0].accounts[0].statement!.transactions[0].amountCents).toBe(100n);  // the other account is untouched
    cards = removeTransaction(cards, 1, 0);
    expect(stageLine(cards[0])).toBe('0 line items · text PDF (exact) · edited');
  });

  it('shows another source after a dot and leaves an ignored edit unmarked', () => {
    const cards = applyResult([], result(4, 's.png', [{ label: null, statement: statementJson([1]) }], 'scan'));
    expect(stageLine(cards[0])).toBe('1 transaction · scan');
    const same = commitCell(cards, 4, 0, 'amount', 'abc');
    expect(same[0].edited).toBe(false);
    expect(stageLine(commitCell(cards, 4, 0, 'date', '2024-03-02')[0])).toBe('1 transaction · scan · edited');
  });

  it('reads cents beyond 2^53 from the event text exactly', () => {
    const payload = parseJson(
      '{"id":5,"source":"text","path":"b.pdf","pages":[],"accounts":[{"label":null,"statement":' +
        '{"transactions":[{"date":"2024-01-01","description":"x","amountCents":9007199254740993,' +
        '"balanceCents":null,"signCertain":false}],"recon":{"openingCents":0,"closingCents":9007199254740993,' +
        '"sumCents":9007199254740993,"tiesOut":true,"balanceRowsChecked":0,"balanceRowsOk":0},' +
        '"warnings":[],"docType":"statement"}}]}',
    );
    const card = applyResult([], payload)[0];
    expect(card.accounts[0].statement!.transactions[0]).toMatchObject({ amountCents: 9007199254740993n, signCertain: false });
  });

  it('turns MODEL_REQUIRED into the model text and passes other errors on', () => {
    const queued = addQueued([], [{ id: 1, path: 'scan.pdf' }, { id: 2, path: 'notes.txt' }]);
    const model = applyError(queued, { id: 1, message: 'MODEL_REQUIRED' });
    expect(model.modelRequired).toBe(true);
    expect(model.cards[0]).toMatchObject({
      stage: 'failed', error: 'This file has scanned pages — download the recognition model first.', modelRequired: true,
    });
    const other = applyError(model.cards, { id: 2, message: 'unsupported file type: .txt' });
    expect(other.modelRequired).toBe(false);
    expect(other.cards[1]).toMatchObject({ stage: 'failed', error: 'unsupported file type: .txt', modelRequired: false });
  });

  it('clears finished cards and keeps those still running', () => {
    let cards: Card[] = addQueued([], [1, 2, 3, 4].map((id) => ({ id, path: `${id}.pdf` })));
    cards = applyStatus(cards, { id: 2, stage: 'recognizing', page: 1, pages: 2 });
    cards = applyResult(cards, result(3, '3.pdf', []));
    cards = applyError(cards, { id: 4, message: 'no readable content found in this file' }).cards;
    expect(clearFinished(cards).map((c) => c.id)).toEqual([1, 2]);
  });
});
