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

describe('parseAmountCents', () => {
  it.each([
    ['$1,234.5', 123450n],
    ['  12.34  ', 1234n],
    ['', 0n],
    ['   ', 0n],
    ['-25.50', -2550n],
    ['+7', 700n],
    ['.5', 50n],
    ['5.', 500n],
    ['1.005', 101n],  // a binary float reads 100.49999...
    ['-1.005', -100n],  // halves go toward positive infinity
    ['0.125', 13n],
    ['-0.125', -12n],
    ['1.004999', 100n],
    ['1e2', 10000n],
    ['1.5E-2', 2n],
    ['-1.5e-2', -1n],
    ['12e-9999999999', 0n],
    ['90071992547409.93', 9007199254740993n],  // 2^53 + 1 cents
    ['92233720368547758.07', 9223372036854775807n],
    ['-92233720368547758.08', -9223372036854775808n],
    ['92233720368547758.08', null],  // one cent beyond 64 bits
    ['1e400', null],
    ['abc', null],
    ['12abc', null],
    ['1.2.3', null],
    ['--1', null],
    ['.', null],
    ['-', null],
    ['e5', null],
    ['Infinity', null],
    ['NaN', null],
    ['0x10', null],
    ['1 000', null],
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
