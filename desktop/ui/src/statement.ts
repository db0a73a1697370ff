// The reviewed statement: its records as the program sends them, the edits a person makes, the
// recomputed tie-out and the texts derived from it (banner, stage line, tab titles, file name).
// Functions here return new values and never touch the page.
import { fields } from './json';
import { formatMoney, parseAmountCents, toCents } from './money';
import { exportFormats, shownText, texts } from './texts';

export interface Transaction {
  date: string;
  description: string;
  amountCents: bigint;
  balanceCents: bigint | null;
  signCertain: boolean;
}

export interface Reconciliation {
  openingCents: bigint | null;
  closingCents: bigint | null;
  sumCents: bigint;
  tiesOut: boolean | null;
  balanceRowsChecked: number;
  balanceRowsOk: number;
}

export interface Statement {
  transactions: Transaction[];
  recon: Reconciliation;
  warnings: string[];
  docType: string;
}

export interface Account {
  label: string | null;
  statement: Statement | null;
  // Edited since its rows were last saved (in any format): its rows differ from `saved`.
  unsaved?: boolean;
  // The rows as last saved, or as read until then (a copy of the list: edits change the
  // statement's own list in place).
  saved?: Transaction[];
}


function readTransaction(value: unknown): Transaction {
  const t = fields(value);
  return {
    date: String(t.date ?? ''),
    description: String(t.description ?? ''),
    amountCents: toCents(t.amountCents) ?? 0n,
    balanceCents: toCents(t.balanceCents),
    signCertain: t.signCertain !== false,
  };
}

// A statement from a "job:result" payload (the program's own JSON form).
export function readStatement(value: unknown): Statement | null {
  const s = fields(value);
  if (!Array.isArray(s.transactions)) return null;
  const r = fields(s.recon);
  const count = (v: unknown) => (typeof v === 'number' ? v : 0);
  return {
    transactions: s.transactions.map(readTransaction),
    recon: {
      openingCents: toCents(r.openingCents),
      closingCents: toCents(r.closingCents),
      sumCents: toCents(r.sumCents) ?? 0n,
      tiesOut: typeof r.tiesOut === 'boolean' ? r.tiesOut : null,
      balanceRowsChecked: count(r.balanceRowsChecked),
      balanceRowsOk: count(r.balanceRowsOk),
    },
    warnings: Array.isArray(s.warnings) ? s.warnings.map(String) : [],
    docType: String(s.docType ?? 'statement'),
  };
}

export function readAccounts(value: unknown): Account[] {
  if (!Array.isArray(value)) return [];
  return value.map((entry) => {
    const a = fields(entry);
    const statement = readStatement(a.statement);
    return {
      label: typeof a.label === 'string' ? a.label : null,
      statement,
      saved: statement?.transactions.slice(),
    };
  });
}

// Whether the rows tie out: an invoice against its printed total, a statement from its opening
// to its closing balance; null when a figure it needs is missing.
function tiesOutWith(statement: Statement, sumCents: bigint): boolean | null {
  const { openingCents, closingCents } = statement.recon;
  if (statement.docType === 'invoice') return closingCents === null ? null : sumCents === closingCents;
  return openingCents === null || closingCents === null ? null : openingCents + sumCents === closingCents;
}

// The sum of a list of rows, added up once per list and then kept up to date by each edit from
// the one row it changed (the sum the program sent may be of other rows than those shown).
const rowSums = new WeakMap<Transaction[], bigint>();

function sumOf(transactions: Transaction[]): bigint {
  let sum = rowSums.get(transactions);
  if (sum === undefined) {
    sum = transactions.reduce((total, t) => total + t.amountCents, 0n);
    rowSums.set(transactions, sum);
  }
  return sum;
}

// The statement with its rows summed to `sumCents` and the tie-out that follows.
function withSum(statement: Statement, sumCents: bigint): Statement {
  rowSums.set(statement.transactions, sumCents);
  return { ...statement, recon: { ...statement.recon, sumCents, tiesOut: tiesOutWith(statement, sumCents) } };
}

// The tie-out after the rows changed. Warnings and the balance-row counts stay as they came.
export function recompute(statement: Statement): Statement {
  rowSums.delete(statement.transactions);
  return withSum(statement, sumOf(statement.transactions));
}

// How an edit treats the statement's list of rows: a new list for the new statement (the old
// statement stays as it was), or the same list changed in place, which the page does so that an
// edit of one row in a statement of 16,000 never copies them all. In place, the old statement
// shares the changed list and must not be used any more; each changed row is a new object, so
// whoever holds a row can tell it changed.
export type Rows = 'copy' | 'in place';

const rowsFor = (statement: Statement, rows: Rows) =>
  rows === 'copy' ? statement.transactions.slice() : statement.transactions;

// The new statement with one row changed; the sum follows from that row's change alone.
function replaceRow(statement: Statement, row: number, change: Partial<Transaction>, rows: Rows): Statement {
  const old = statement.transactions[row];
  const next = { ...old, ...change };
  if (!('amountCents' in change)) {
    const transactions = rowsFor(statement, rows);
    transactions[row] = next;
    return { ...statement, transactions };
  }
  const sum = sumOf(statement.transactions) - old.amountCents + next.amountCents;
  const transactions = rowsFor(statement, rows);
  transactions[row] = next;
  return withSum({ ...statement, transactions }, sum);
}

export function flipSign(statement: Statement, row: number, rows: Rows = 'copy'): Statement {
  const t = statement.transactions[row];
  if (!t) return statement;
  return replaceRow(statement, row, { amountCents: -t.amountCents, signCertain: true }, rows);
}

export function removeRow(statement: Statement, row: number, rows: Rows = 'copy'): Statement {
  const t = statement.transactions[row];
  if (!t) return statement;
  const sum = sumOf(statement.transactions) - t.amountCents;
  const transactions = rowsFor(statement, rows);
  transactions.splice(row, 1);
  return withSum({ ...statement, transactions }, sum);
}

// How many characters the widest amount or balance of the rows takes on screen. A long table
// draws only some of its rows: money columns as wide as this keep their place whatever is drawn.
export function moneyChars(transactions: readonly Transaction[]): number {
  let high = 0n;
  let low = 0n;
  for (const t of transactions) {
    if (t.amountCents > high) high = t.amountCents;
    else if (t.amountCents < low) low = t.amountCents;
    const balance = t.balanceCents;
    if (balance === null) continue;
    if (balance > high) high = balance;
    else if (balance < low) low = balance;
  }
  return Math.max(formatMoney(high).length, formatMoney(low).length);
}

export type EditField = 'date' | 'description' | 'amount';

// The text a cell's input opens with.
export function cellText(t: Transaction, field: EditField): string {
  return field === 'amount' ? formatMoney(t.amountCents) : t[field];
}

// A real calendar date written YYYY-MM-DD: a free-text date would make OFX and QBO files invalid.
export function isIsoDate(text: string): boolean {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!match) return false;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  if (month < 1 || month > 12 || day < 1) return false;
  const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
  const days = [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1];
  return day <= days;
}

// Why a typed cell text cannot be taken, when the person must be told: a date that is not a
// real YYYY-MM-DD date, an amount the statement reader would not read for sure, and an emptied
// cell of any of them (brought back in silence, the old text would look like an edit taken).
export function editProblem(field: EditField, typed: string): string | null {
  const text = typed.trim();
  if (field === 'amount') return parseAmountCents(typed) === null ? texts.notAnAmount : null;
  if (field === 'date') return isIsoDate(text) ? null : texts.notADate;
  return text === '' ? texts.emptyDescription : null;
}

// Whether a typed text means what the cell holds: the same amount in any form the reader takes
// ("-950" for -950.00), the same date or description with blanks around it aside.
export function sameValue(t: Transaction, field: EditField, typed: string): boolean {
  if (field === 'amount') return parseAmountCents(typed) === t.amountCents;
  return typed.trim() === t[field].trim();
}

// A date whose year the document never printed (and no other date of it told): the reader
// writes its year as 0000.
export const yearUnknown = (t: Transaction) => t.date.startsWith('0000-');

// A row the person should look at before saving: its sign is a guess, or its year was not printed.
export const flagged = (t: Transaction) => !t.signCertain || yearUnknown(t);

// Whether the rows written out are the same: date, description, amount and balance (a file holds
// nothing else of a row). Rows are compared by object first: an edit makes a new one.
export function sameRows(a: readonly Transaction[], b: readonly Transaction[]): boolean {
  if (a.length !== b.length) return false;
  for (let row = 0; row < a.length; row++) {
    const [x, y] = [a[row], b[row]];
    if (x === y) continue;
    if (x.date !== y.date || x.description !== y.description || x.amountCents !== y.amountCents || x.balanceCents !== y.balanceCents) {
      return false;
    }
  }
  return true;
}

// Commits a typed cell text. Returns the new statement, or null when the edit changes nothing
// (an amount that is not an amount, an empty date or description, a date that is not a real
// YYYY-MM-DD date).
export function commitEdit(
  statement: Statement, row: number, field: EditField, typed: string, rows: Rows = 'copy',
): Statement | null {
  if (!statement.transactions[row]) return null;
  const text = typed.trim();
  if (field === 'amount') {
    const cents = parseAmountCents(text);
    if (cents === null) return null;
    return replaceRow(statement, row, { amountCents: cents, signCertain: true }, rows);
  }
  if (text === '') return null;
  if (field === 'date' && !isIsoDate(text)) return null;
  return replaceRow(statement, row, { [field]: text }, rows);
}

export type BannerKind = 'ok' | 'bad' | 'warn';

export function banner(statement: Statement): { kind: BannerKind; text: string } {
  const { openingCents, closingCents, sumCents, tiesOut } = statement.recon;
  const money = (cents: bigint | null) => formatMoney(cents ?? 0n);
  const abs = (cents: bigint) => (cents < 0n ? -cents : cents);
  if (statement.docType === 'invoice') {
    if (tiesOut === true) return { kind: 'ok', text: texts.invoiceTies(money(closingCents)) };
    if (tiesOut === false)
      return { kind: 'bad', text: texts.invoiceOff(money(sumCents), money(closingCents)) };
    return { kind: 'warn', text: texts.invoiceUnchecked };
  }
  if (tiesOut === true) {
    const sign = sumCents < 0n ? texts.minusSign : texts.plusSign;
    return {
      kind: 'ok',
      text: texts.statementTies(money(openingCents), sign, money(abs(sumCents)), money(closingCents)),
    };
  }
  if (tiesOut === false) {
    const difference = (closingCents ?? 0n) - (openingCents ?? 0n) - sumCents;
    const off = money(abs(difference));
    return { kind: 'bad', text: statement.transactions.some(flagged) ? texts.statementOff(off) : texts.statementOffUnflagged(off) };
  }
  return { kind: 'warn', text: texts.statementUnchecked };
}

// The warnings of the tie-out say what the banner says, from the rows as the program read them:
// shown beside the banner they would say it twice in two wordings, and after an edit they can
// contradict it ("balances do not reconcile" under a green banner). The banner, which follows
// the rows, says it alone.
const kTieOutWarnings = [
  /^balances do not reconcile: /,
  /^opening or closing balance not found; tie-out not checked$/,
  /^line items add up to .* but the printed total is /,
  /^no total found on this document; the line items were not verified$/,
];

// The program counts the signs the tie-out flipped; the rows the page marks ⚠ are those whose
// sign is still a guess, and edits change them. The page says it of the rows it shows.
const kSignsInferred = /^signs of (\d+) transactions inferred from the balance tie-out$/;

function signsInferred(statement: Statement, flipped: number): string {
  const marked = statement.transactions.reduce((count, t) => count + (t.signCertain ? 0 : 1), 0);
  return marked > 0 ? texts.signsInferredMarked(marked) : texts.signsInferred(flipped);
}

// The warnings shown under the banner, in order, and one of the page's own for dates shown without
// their year.
export function shownWarnings(statement: Statement): string[] {
  const shown: string[] = [];
  for (const warning of statement.warnings) {
    if (kTieOutWarnings.some((pattern) => pattern.test(warning))) continue;
    const inferred = kSignsInferred.exec(warning);
    shown.push(inferred ? signsInferred(statement, Number(inferred[1])) : warning);
  }
  const yearless = statement.transactions.reduce((count, t) => count + (yearUnknown(t) ? 1 : 0), 0);
  if (yearless > 0) shown.push(texts.yearsNotPrinted(yearless));
  return shown;
}

// "Account 1234-5678", or "Account 2" for the second account when it has no label.
export function accountTitle(account: Account, index: number): string {
  return texts.accountTitle(account.label ?? String(index + 1));
}

// 1 for the first account of its title, 2 for the next account with the same title, and so on.
function titleOccurrence(accounts: Account[], index: number): number {
  const title = accountTitle(accounts[index], index);
  let occurrence = 1;
  for (let earlier = 0; earlier < index; earlier++) if (accountTitle(accounts[earlier], earlier) === title) occurrence++;
  return occurrence;
}

// The titles of all accounts, told apart: an account whose title an earlier one already has
// gets " (2)", " (3)", ... after it, as the MCP server numbers the files of such accounts.
export const accountTitles = (accounts: Account[]): string[] =>
  accounts.map((account, index) => {
    const occurrence = titleOccurrence(accounts, index);
    const title = accountTitle(account, index);
    return occurrence === 1 ? title : texts.numbered(title, occurrence);
  });

export const countLabel = (statement: Statement | null) =>
  (statement?.docType === 'invoice' ? texts.lineItemCount : texts.transactionCount)(statement?.transactions.length ?? 0);

// The last component of a path, after the last "/" or "\".
export const baseName = (path: string) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);

// The folder part of a path, up to and with its last "/" or "\" ("" for a bare name).
const folderOf = (path: string) => path.slice(0, Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);

// The save dialog's proposed file: the document's name without its last extension, the account
// title for a file of several accounts (a repeated title numbered after it, " (2)"), and the
// format's extension; in the document's folder when its path is known (`documentPath`), so the
// dialog opens there rather than in the program's working folder.
export function exportFileName(
  name: string, accounts: Account[], active: number, formatId: string, documentPath = '',
): { path: string; format: (typeof exportFormats)[number] } {
  const format = exportFormats.find((f) => f.id === formatId) ?? exportFormats[0];
  let base = name.replace(/\.[^.]+$/, '');
  if (accounts.length > 1) {
    base += '-' + accountTitle(accounts[active], active).replace(/\s+/g, '-').toLowerCase();
    const occurrence = titleOccurrence(accounts, active);
    if (occurrence > 1) base = texts.numbered(base, occurrence);
  }
  // From the document's name, its folder and its text: what a dialog is offered holds no control,
  // direction or zero-width character. A folder whose name loses one is no folder on disk: the
  // program then proposes the user's documents folder.
  return { path: shownText(`${folderOf(documentPath)}${base}.${format.extension}`), format };
}
