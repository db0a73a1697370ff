import { describe, expect, it } from 'vitest';
import { parseJson, stringifyJson } from './json';

describe('parseJson', () => {
  it('keeps integers beyond 2^53 exact and small ones as numbers', () => {
    expect(parseJson('{"a":9007199254740993,"b":-9223372036854775808,"c":42,"d":1.5,"e":1e3}')).toEqual({
      a: 9007199254740993n, b: -9223372036854775808n, c: 42, d: 1.5, e: 1000,
    });
  });

  it('reads strings, nesting and white space', () => {
    expect(parseJson(' [ "a\\"b\\u00e9" , {"x": [true, false, null]}, {} , [] ] ')).toEqual([
      'a"bé', { x: [true, false, null] }, {}, [],
    ]);
  });

  it.each(['', '{', '[1,]', '{"a" 1}', '01', '"open', '1 2', 'nul'])('refuses %j', (text) => {
    expect(() => parseJson(text)).toThrow(SyntaxError);
  });
});

describe('stringifyJson', () => {
  it('writes BigInt cents as their digits and round-trips', () => {
    const value = { amountCents: 9223372036854775807n, list: [1, 'x', null, false], nested: { n: -5n } };
    const text = stringifyJson(value);
    expect(text).toBe('{"amountCents":9223372036854775807,"list":[1,"x",null,false],"nested":{"n":-5}}');
    expect(parseJson(text)).toEqual({ amountCents: 9223372036854775807n, list: [1, 'x', null, false], nested: { n: -5 } });
  });
});
