// Money on screen and in edits. Amounts are signed 64-bit integer cents held as BigInt from the
// event to the export; nothing here goes through a binary float.

// Cents as the program sends them: a JSON integer (a number when it fits a double exactly, else
// a BigInt from parseJson). Anything else is not an amount.
export function toCents(value: unknown): bigint | null {
  if (typeof value === 'bigint') return value;
  if (typeof value === 'number' && Number.isSafeInteger(value)) return BigInt(value);
  return null;
}

// "-" for a negative amount, then the absolute value with exactly two decimals and no grouping:
// -123456 shows as -1234.56, 5 as 0.05.
export function formatMoney(cents: bigint): string {
  const negative = cents < 0n;
  const digits = (negative ? -cents : cents).toString().padStart(3, '0');
  return (negative ? '-' : '') + digits.slice(0, -2) + '.' + digits.slice(-2);
}

// The white space the statement reader trims around a token (Unicode's, without the byte-order
// mark that String.trim also drops).
const kWhite = '[\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]';
const kLeadingWhite = new RegExp(`^${kWhite}+`);
const kTrailingWhite = new RegExp(`${kWhite}+$`);
const trimStart = (text: string) => text.replace(kLeadingWhite, '');
const trimEnd = (text: string) => text.replace(kTrailingWhite, '');
const trim = (text: string) => trimEnd(trimStart(text));

const kCurrencySigns = ['$', '\u20ac', '\u00a3'];  // tried in this order
const isDigit = (c: string) => c >= '0' && c <= '9';

// Two or more full stops or ellipsis characters (an ellipsis counts as three) that start a text:
// leader dots run into an amount ("........45.00"). One point starts a fraction (".5").
const kLeaderDots = /^[.\u2026]+/;
const leaderDotsLength = (text: string): number => {
  const run = kLeaderDots.exec(text)?.[0] ?? '';
  let dots = 0;
  for (const c of run) dots += c === '.' ? 1 : 3;
  return dots >= 2 ? run.length : 0;
};

// An amount typed into a cell, read as the statement reader reads a printed amount in a
// document with a decimal point, to the same cents: blanks around it; leader dots before it; a
// "$", "€" or "£" before or after; a minus before (blanks may follow it) or after, or
// parentheses, for a negative amount, and a plus before or after for a positive one; a final
// "CR" (always positive) or "DR" (negative); commas grouping the whole units, or an apostrophe
// ("1'320.75", also the typeset "1’320.75") between a digit and a group of three; at most 13
// whole digits and 2 decimals. A comma before one or two final digits is refused: "12,50" and
// "12,5" are twelve and a half written with a decimal comma far more often than 1250 or 125
// grouped oddly. Anything else, an empty text included, is not an amount: null.
export function parseAmountCents(typed: string): bigint | null {
  let negative = false;
  let credit = false;
  let text = trim(typed);
  text = text.slice(leaderDotsLength(text));
  if (text === '') return null;

  if (/[cCdD][rR]$/.test(text)) {
    if (/[cC]/.test(text[text.length - 2])) credit = true;
    else negative = true;
    text = trimEnd(text.slice(0, -2));
    if (text === '') return null;
  }
  // Nothing is trimmed inside parentheses: "( $45.00)" is refused below.
  if (text.length >= 3 && text.startsWith('(') && text.endsWith(')')) {
    text = text.slice(1, -1);
    negative = true;
  }
  if (text.endsWith('-') || text.endsWith('+')) {
    if (text.endsWith('-')) negative = true;
    text = text.slice(0, -1);
    if (text === '') return null;
  }
  if (text.startsWith('+') || text.startsWith('-')) {
    if (text[0] === '-') negative = true;
    text = trimStart(text.slice(1));
    if (text === '') return null;
  }
  const prefix = kCurrencySigns.find((sign) => text.startsWith(sign));
  if (prefix) text = text.slice(prefix.length);
  text = trim(text);
  if (text.startsWith('-')) {  // $-45.00
    negative = true;
    text = trimStart(text.slice(1));
  }
  for (let suffix; (suffix = kCurrencySigns.find((sign) => text.endsWith(sign))); ) text = text.slice(0, -suffix.length);
  text = trimEnd(text);

  if (/,\d{1,2}$/.test(text)) return null;
  let whole = 0n;
  let wholeDigits = 0;
  let fraction = 0n;
  let fractionDigits = 0;
  let afterPoint = false;
  const chars = [...text];
  for (let at = 0; at < chars.length; ++at) {
    const c = chars[at];
    if (c === ',') continue;
    if (c === "'" || c === '\u2019') {
      // 1'320.75: a digit before it and exactly three whole digits after it.
      const group = chars.slice(at + 1, at + 5).join('');
      if (afterPoint || at === 0 || !isDigit(chars[at - 1])) return null;
      if (!/^\d{3}(?!\d)/.test(group)) return null;
      continue;
    }
    if (c === '.') {
      if (afterPoint) return null;
      afterPoint = true;
    } else if (!isDigit(c)) {
      return null;
    } else if (afterPoint) {
      if (++fractionDigits > 2) return null;
      fraction = fraction * 10n + BigInt(c);
    } else {
      if (++wholeDigits > 13) return null;
      whole = whole * 10n + BigInt(c);
    }
  }
  if (wholeDigits + fractionDigits === 0) return null;
  const cents = whole * 100n + (fractionDigits === 1 ? fraction * 10n : fraction);
  // A final CR is the bank's own word that the amount is money in; it outranks any minus.
  return negative && !credit ? -cents : cents;
}
