// The job cards: one per extraction job the page knows of, in the order they were made.
// Functions from a card list to the next one; state.ts holds the list and calls them. The rows of
// a reviewed statement are edited in place (see `Rows` in statement.ts): the card and its
// statement are new objects after an edit, their list of rows is the same one.
import type { Preview } from './areas';
import { fields } from './json';
import {
  type Account, type EditField, type Statement, baseName, commitEdit, countLabel, flipSign,
  readAccounts, removeRow, sameRows,
} from './statement';
import { texts } from './texts';

export interface Card {
  id: number;
  name: string;
  path: string;
  stage: string;
  page: number;
  pages: number;
  source?: string;
  accounts: Account[];
  previews: Preview[];
  active: number;
  fmt: string;
  error?: string;
  // The document has scanned pages and the recognition model is missing.
  modelRequired?: boolean;
  edited: boolean;
  // Made by "Run again without these areas": the same document read again without them.
  rerun: boolean;
}

const whole = (value: unknown) => (typeof value === 'number' || typeof value === 'bigint' ? Number(value) : 0);

export const isFinished = (card: Card) => card.stage === 'done' || card.stage === 'failed';
export const activeStatement = (card: Card): Statement | null => card.accounts[card.active]?.statement ?? null;

function newCard(id: number, path: string): Card {
  return {
    id, path, name: path ? baseName(path) : texts.unnamedDocument,
    stage: 'queued', page: 0, pages: 0, accounts: [], previews: [], active: 0, fmt: 'csv', edited: false,
    rerun: false,
  };
}

const update = (cards: Card[], id: number, change: (card: Card) => Card) =>
  cards.map((card) => (card.id === id ? change(card) : card));

// Events may name a job the page has not seen (the start-up's own document): it gets a card.
const withCard = (cards: Card[], id: number) => (cards.some((c) => c.id === id) ? cards : [...cards, newCard(id, '')]);

// Every job event names the job's document: a card made from an event (a document handed over by
// another start, or given on the command line) takes its path and name from the first that does.
function named(card: Card, path: unknown): Card {
  const text = typeof path === 'string' ? path : '';
  return card.path || !text ? card : { ...card, path: text, name: baseName(text) };
}

// The answer of extract_files: one {id, path} per queued document. An event can beat the answer
// to the page; its card then only learns the path (and that it is a re-run).
export function addQueued(cards: Card[], answer: unknown, run: 'first' | 'rerun' = 'first'): Card[] {
  let next = cards;
  const rerun = run === 'rerun';
  for (const entry of Array.isArray(answer) ? answer : []) {
    const { id, path } = fields(entry);
    const job = whole(id);
    const text = String(path ?? '');
    next = next.some((c) => c.id === job)
      ? update(next, job, (c) => ({ ...(c.path ? c : { ...c, path: text, name: baseName(text) }), rerun: c.rerun || rerun }))
      : [...next, { ...newCard(job, text), rerun }];
  }
  return next;
}

// The name a card shows: a re-run says it is one, beside the first run of its document.
export const cardTitle = (card: Card) => (card.rerun ? texts.rerunName(card.name) : card.name);

export function applyStatus(cards: Card[], payload: unknown): Card[] {
  const p = fields(payload);
  const id = whole(p.id);
  return update(withCard(cards, id), id, (card) => ({
    ...named(card, p.path), stage: String(p.stage ?? ''), page: whole(p.page), pages: whole(p.pages),
  }));
}

export function applyResult(cards: Card[], payload: unknown): Card[] {
  const p = fields(payload);
  const id = whole(p.id);
  const previews = (Array.isArray(p.pages) ? p.pages : []).map((page) => {
    const f = fields(page);
    return { index: whole(f.index), file: String(f.file ?? ''), w: whole(f.w), h: whole(f.h) };
  });
  return update(withCard(cards, id), id, (card) => ({
    ...named(card, p.path), stage: 'done', source: String(p.source ?? ''), accounts: readAccounts(p.accounts),
    previews, active: 0,
  }));
}

// Returns the cards and whether the failure asks for the recognition model.
export function applyError(cards: Card[], payload: unknown): { cards: Card[]; modelRequired: boolean } {
  const p = fields(payload);
  const id = whole(p.id);
  const message = String(p.message ?? '');
  const modelRequired = message === 'MODEL_REQUIRED';
  const error = modelRequired ? texts.modelRequiredError : message;
  return {
    cards: update(withCard(cards, id), id, (card) => ({ ...named(card, p.path), stage: 'failed', error, modelRequired })),
    modelRequired,
  };
}

export const clearFinished = (cards: Card[]) => cards.filter((card) => !isFinished(card));

// Whether a card holds edits that were not saved since the last of them: a card counts as saved
// once the current rows of each account edited were saved, in any format.
export const hasUnsavedEdits = (card: Card) => card.accounts.some((account) => account.unsaved === true);

// The account whose rows are `statement` (the very object that was saved) is saved; an account
// edited since holds another statement and stays unsaved.
export const markSaved = (cards: Card[], id: number, statement: Statement) =>
  update(cards, id, (card) => card.accounts.some((a) => a.statement === statement)
    ? {
      ...card,
      accounts: card.accounts.map((a) => (a.statement === statement ? { ...a, unsaved: false, saved: statement.transactions.slice() } : a)),
    }
    : card);

export const chooseAccount = (cards: Card[], id: number, active: number) =>
  update(cards, id, (card) => ({ ...card, active }));

export const chooseFormat = (cards: Card[], id: number, fmt: string) => update(cards, id, (card) => ({ ...card, fmt }));

// Any change of the active statement marks the card edited, and the account unsaved while its
// rows differ from those last saved (a row flipped back is saved as it was). `change` may change
// the statement's rows in place.
function changeStatement(cards: Card[], id: number, change: (s: Statement) => Statement | null): Card[] {
  return update(cards, id, (card) => {
    const statement = activeStatement(card);
    const next = statement && change(statement);
    if (!next) return card;
    const accounts = card.accounts.map((a, i) => (i === card.active
      ? { ...a, statement: next, unsaved: !a.saved || !sameRows(next.transactions, a.saved) }
      : a));
    return { ...card, accounts, edited: true };
  });
}

export const flipRow = (cards: Card[], id: number, row: number) =>
  changeStatement(cards, id, (s) => flipSign(s, row, 'in place'));
export const removeTransaction = (cards: Card[], id: number, row: number) =>
  changeStatement(cards, id, (s) => removeRow(s, row, 'in place'));
export const commitCell = (cards: Card[], id: number, row: number, field: EditField, typed: string) =>
  changeStatement(cards, id, (s) => commitEdit(s, row, field, typed, 'in place'));

// The line next to the card's name.
export function stageLine(card: Card): string {
  if (card.stage === 'recognizing' && card.pages > 0) return texts.readingPage(card.page, card.pages);
  if (card.stage === 'checking columns' && card.pages > 0) return texts.verifyingColumns(card.page, card.pages);
  if (card.stage !== 'done') return card.stage;
  const parts = [countLabel(activeStatement(card))];
  parts.push(card.source === 'text' ? texts.textSource : texts.otherSource(card.source ?? ''));
  if (card.edited) parts.push(texts.editedMark);
  return parts.join(' ');
}

// The pages of a card's current stage that are finished: the page a status names is the one
// being read, so "reading page 1 of 2" has none done and a one-page scan none until its result.
export const pagesDone = (card: Card) =>
  card.pages > 0 ? Math.min(card.pages, Math.max(0, card.page - 1)) : 0;
