import { describe, expect, it } from 'vitest';
import { shownLines, shownText } from './texts';

describe('shownText', () => {
  it.each([
    ['PAY\u202eFDP.EXE\u202c', 'PAYFDP.EXE'],  // override, then pop
    ['\u202aA\u202bB\u202dC\u202c', 'ABC'],  // embeddings and the left-to-right override
    ['\u2066A\u2067B\u2068C\u2069', 'ABC'],  // isolates
    ['\u200fAMAZON REFUND 99', 'AMAZON REFUND 99'],  // a right-to-left mark turns the line around
    ['AMAZON\u200e REFUND\u061c 99', 'AMAZON REFUND 99'],  // the left-to-right and Arabic letter marks
    ['\u05e9\u05dc\u05d5\u05dd 12.50', '\u05e9\u05dc\u05d5\u05dd 12.50'],  // right-to-left letters stay
    ['caf\u00e9\u00a0 ok', 'caf\u00e9\u00a0 ok'],  // a no-break space stays
    // Zero-width characters hide what a name holds.
    ['pay\u200bpal\u200c.\u200dcom\u2060\ufeff', 'paypal.com'],
    // Control characters: C0 (ESC, bell, NUL), DEL and C1 go; line breaks and tabs are spaces.
    ['\u001b[31mred\u001b[0m\u0007\u0000', '[31mred[0m'],
    ['a\u007fb\u0085c\u009bd', 'abcd'],
    ['line\none\r\ttwo\u2028three', 'line one  two three'],
    ['', ''],
  ])('shows %j as %j', (text, shown) => {
    expect(shownText(text)).toBe(shown);
  });

  it('keeps the line breaks of a preformatted snippet', () => {
    expect(shownLines('{\n  "command": "/opt/\u202eevil\u001b/varnel-mcp"\n}')).toBe('{\n  "command": "/opt/evil/varnel-mcp"\n}');
  });
});
