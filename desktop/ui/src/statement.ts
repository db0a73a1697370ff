// The reviewed statement: its records as the program sends them, the edits a person makes, the
// recomputed tie-out and the texts derived from it (banner, stage line, tab titles, file name).
// Functions here return new values and never touch the page.
import { formatMoney, parseAmountCents, toCents } from './money';
import { exportFormats, texts } from './texts';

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
}

type Fields = Record<string, unknown>;
const fields = (value: unknown): Fields =>
  value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Fields) : {};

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
    return {
      label: typeof a.label === 'string' ? a.label : null,
      statement: readStatement(a.statement),
    };
  });
}

// The tie-out after the rows changed. Warnings and the balance-row counts stay as they came.
export function recompute(statement: Statement): Statement {
  const sumCents = statement.transactions.reduce((sum, t) => sum + t.amountCents, 0n);
  const { openingCents, closingCents } = statement.recon;
  let tiesOut: boolean | null;
  if (statement.docType === 'invoice') {
    tiesOut = closingCents === null ? null : sumCents === closingCents;
  } else {
    tiesOut =
      openingCents === null || closingCents === null ? null : openingCents + sumCents === closingCents;
  }
  return { ...statement, recon: { ...statement.recon, sumCents, tiesOut } };
}

const replaceRow = (statement: Statement, row: number, change: Partial<Transaction>): Statement => ({
  ...statement,
  transactions: statement.transactions.map((t, i) => (i === row ? { ...t, ...change } : t)),
});

export function flipSign(statement: Statement, row: number): Statement {
  const t = statement.transactions[row];
  if (!t) return statement;
  return recompute(replaceRow(statement, row, { amountCents: -t.amountCents, signCertain: true }));
}

export function removeRow(statement: Statement, row: number): Statement {
  if (!statement.transactions[row]) return statement;
  return recompute({ ...statement, transactions: statement.transactions.filter((_, i) => i !== row) });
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

// Commits a typed cell text. Returns the new statement, or null when the edit changes nothing
// (an amount that is not a number, an empty date or description, a date that is not a real
// YYYY-MM-DD date).
export function commitEdit(
  statement: Statement, row: number, field: EditField, typed: string,
): Statement | null {
  if (!statement.transactions[row]) return null;
  const text = typed.trim();
  if (field === 'amount') {
    const cents = parseAmountCents(text);
    if (cents === null) return null;
    return recompute(replaceRow(statement, row, { amountCents: cents, signCertain: true }));
  }
  if (text === '') return null;
  if (field === 'date' && !isIsoDate(text)) return null;
  return replaceRow(statement, row, { [field]: text });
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
    return { kind: 'bad', text: texts.statementOff(money(abs(difference))) };
  }
  return { kind: 'warn', text: texts.statementUnchecked };
}

// "Account 1234-5678", or "Account 2" for the second account when it has no label.
export function accountTitle(account: Account, index: number): string {
  return texts.accountTitle(account.label ?? String(index + 1));
}

export const countLabel = (statement: Statement | null) =>
  `${statement?.transactions.length ?? 0} ${
    statement?.docType === 'invoice' ? texts.lineItems : texts.transactions
  }`;

// The last component of a path, after the last "/" or "\".
export const baseName = (path: string) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);

// The save dialog's proposed file: the document's name without its last extension, the account
// title for a file of several accounts, and the format's extension.
export function exportFileName(
  name: string, accounts: Account[], active: number, formatId: string,
): { path: string; format: (typeof exportFormats)[number] } {
  const format = exportFormats.find((f) => f.id === formatId) ?? exportFormats[0];
  let base = name.replace(/\.[^.]+$/, '');
  if (accounts.length > 1) {
    base += '-' + accountTitle(accounts[active], active).replace(/\s+/g, '-').toLowerCase();
  }
  return { path: `${base}.${format.extension}`, format };
}
