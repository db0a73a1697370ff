import { describe, expect, it } from 'vitest';
import { formatMoney, parseAmountCents, toCents } from './money';

describe('formatMoney', () => {
  it.each([
    [-123456n, '-1234.56'],
    [5n, '0.05'],
    [-5n, '-0.05'],
    [0n, '0.00'],
    [100n, '1.00'],
    [-100n, '-1.00'],
    [123456789012n, '1234567890.12'],
    [(1n << 63n) - 1n, '92233720368547758.07'],
    [-(1n << 63n), '-92233720368547758.08'],
  ])('shows %s cents as %s', (cents, text) => {
    expect(formatMoney(cents)).toBe(text);
  });
});

// Every case of the statement reader's own table (read with a decimal point) gives the same
// cents here; the rest are what only the editor meets.
describe('parseAmountCents', () => {
  it.each([
    ['$1,234.56', 123456n],
    ['1,234', 123400n],
    ['(45.00)', -4500n],
    ['45.00-', -4500n],
    ['-$45.00', -4500n],
    ['$-45.00', -4500n],
    ['$ - 45.00', -4500n],
    ['45.00 DR', -4500n],
    ['45.00dr', -4500n],
    ['45.00cr', 4500n],
    ['45.00 Cr', 4500n],
    ['(45.00) CR', 4500n],  // CR wins over every negative marker
    ['-45.00CR', 4500n],
    ['12.34-CR', 1234n],
    ['--5.00', -500n],  // markers do not cancel
    ['+-5.00', -500n],
    ['(-5.00)', -500n],
    ['+5.00', 500n],
    ['(5)', -500n],
    ['($45.00)', -4500n],
    ['$(45.00)', null],  // no parentheses after a currency sign
    ['( $45.00)', null],  // no trim inside parentheses
    ['12.5', 1250n],
    ['.5', 50n],
    ['5.', 500n],
    ['7', 700n],
    ['0.07', 7n],
    ['-0.00', 0n],
    ['12.345', null],
    ['12..34', null],
    ['12345678901234.00', null],  // 14 whole digits
    ['00000000000001.00', null],  // leading zeros count
    ['9999999999999.99', 999999999999999n],
    ['-9999999999999.99', -999999999999999n],
    ['12.50\u20ac', 1250n],
    ['\u20ac12.50', 1250n],
    ['12.50$$', 1250n],
    ['12.50 \u00a3$', 1250n],
    ['\u00a33', 300n],
    ['$$3', null],  // only one leading sign is dropped
    ['$ 1,000', 100000n],
    ['1,2,3.45', 12345n],
    ['\u00a0 12.50\u2009', 1250n],  // Unicode white space around the amount
    ['12.50\u00a0CR', 1250n],
    ['USD 12.00', null],
    ['1 234.00', null],  // inner space
    ['12.5a', null],
    ['1e5', null],
    ['+', null],
    ['CR', null],
    ['cr', null],
    [' DR', null],
    ['-', null],
    ['- ', null],
    // Forms banks print beside those above.
    ['1,234.56+', 123456n],  // a final plus, beside the final minus
    ['12.34+CR', 1234n],
    ['-12.34+', -1234n],  // markers do not cancel
    ['(12.34)+', null],  // as "(12.34)-"
    ['+ 154.00', 15400n],  // a sign, a space, the amount
    ['- 12.00', -1200n],
    ['-\u00a012.00', -1200n],
    ["1'320.75", 132075n],  // an apostrophe groups thousands
    ['1\u2019320.75', 132075n],
    ["12'345'678.90", 1234567890n],
    ["-1'320.75", -132075n],
    ["1'320", 132000n],
    ["1'32.75", null],  // a group of two after the apostrophe
    ["1'3200.75", null],
    ["'320.75", null],
    ["1''320.75", null],
    ["1.320'75", null],
    ["1'320.75'", null],
    ['........45.00', 4500n],  // leader dots run into the amount
    ['..45.00', 4500n],
    ['...1,234.56 CR', 123456n],
    ['\u2026\u202645.00', 4500n],
    ['....(45.00)', -4500n],
    ['...', null],
    ['..', null],
    ['. 45.00', null],
    ['12,5', null],  // a decimal comma where the point is the decimal mark
    ['0,5', null],
    ['12,50', null],
    ['-12,50', null],
    ['(0,50)', null],
    ['12,50 CR', null],
    ['$12,5', null],
    ['1,234,50', null],
    ['1,2,345.67', 1234567n],  // a short group before the last keeps its reading
    // The editor's own.
    ['$1,234.5', 123450n],
    ['  12.34  ', 1234n],
    ['-25.50', -2550n],
    ['+7', 700n],
    ['-1234.56', -123456n],  // what the cell opens with reads back to the same cents
    ['12,50', null],  // a decimal comma, not 1250.00
    ['0,05', null],
    ['(12,50)', null],
    ['\u20ac12,50', null],
    ['1,234,50', null],
    ['1.234,50', null],  // a decimal comma after a grouping point: the fraction is too long
    ['12,500', 1250000n],  // three digits after the comma: grouping
    ['1,250.50', 125050n],
    ['', null],  // an emptied cell is not 0.00
    ['   ', null],
    ['\ufeff12.50', null],  // the byte-order mark is no white space to the reader
    ['1.005', null],  // no rounding: a third decimal is refused
    ['1e2', null],
    ['Infinity', null],
    ['NaN', null],
    ['0x10', null],
    ['abc', null],
    ['.', null],
  ])('reads %j as %s', (typed, cents) => {
    expect(parseAmountCents(typed)).toBe(cents);
  });
});

describe('toCents', () => {
  it.each([
    [12, 12n],
    [-3, -3n],
    [9007199254740993n, 9007199254740993n],
    [1.5, null],
    ['12', null],
    [null, null],
  ])('takes %s as %s', (value, cents) => {
    expect(toCents(value)).toBe(cents);
  });
});
