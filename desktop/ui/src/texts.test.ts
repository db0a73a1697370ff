import { describe, expect, it } from 'vitest';
import { shownText } from './texts';

describe('shownText', () => {
  it.each([
    ['PAY\u202eFDP.EXE\u202c', 'PAYFDP.EXE'],  // override, then pop
    ['\u202aA\u202bB\u202dC\u202c', 'ABC'],  // embeddings and the left-to-right override
    ['\u2066A\u2067B\u2068C\u2069', 'ABC'],  // isolates
    ['\u200fAMAZON REFUND 99', 'AMAZON REFUND 99'],  // a right-to-left mark turns the line around
    ['AMAZON\u200e REFUND\u061c 99', 'AMAZON REFUND 99'],  // the left-to-right and Arabic letter marks
    ['\u05e9\u05dc\u05d5\u05dd 12.50', '\u05e9\u05dc\u05d5\u05dd 12.50'],  // right-to-left letters stay
    ['caf\u00e9\u200d\u00a0 ok', 'caf\u00e9\u200d\u00a0 ok'],  // other invisible characters stay
    ['', ''],
  ])('shows %j as %j', (text, shown) => {
    expect(shownText(text)).toBe(shown);
  });
});
