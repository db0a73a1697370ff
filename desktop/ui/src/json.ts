// JSON text <-> values without binary floating point for whole numbers: an integer that does not
// fit a double exactly (beyond 2^53) reads as a BigInt, and a BigInt writes as its digits. The
// program sends amounts as signed 64-bit integer cents, and JSON.parse would round the large ones.

export type Json = null | boolean | number | bigint | string | Json[] | { [key: string]: Json };

export function parseJson(text: string): Json {
  let at = 0;
  const fail = (what: string): never => {
    throw new SyntaxError(`${what} at position ${at} of the JSON text`);
  };
  const skipSpace = () => {
    while (at < text.length && ' \t\n\r'.includes(text[at])) at++;
  };
  const value = (): Json => {
    skipSpace();
    const c = text[at];
    if (c === '{') {
      at++;
      const object: { [key: string]: Json } = {};
      skipSpace();
      if (text[at] === '}') { at++; return object; }
      for (;;) {
        skipSpace();
        if (text[at] !== '"') fail('expected a key');
        const key = string();
        skipSpace();
        if (text[at] !== ':') fail('expected ":"');
        at++;
        object[key] = value();
        skipSpace();
        if (text[at] === ',') { at++; continue; }
        if (text[at] === '}') { at++; return object; }
        fail('expected "," or "}"');
      }
    }
    if (c === '[') {
      at++;
      const list: Json[] = [];
      skipSpace();
      if (text[at] === ']') { at++; return list; }
      for (;;) {
        list.push(value());
        skipSpace();
        if (text[at] === ',') { at++; continue; }
        if (text[at] === ']') { at++; return list; }
        fail('expected "," or "]"');
      }
    }
    if (c === '"') return string();
    for (const [word, meaning] of [['true', true], ['false', false], ['null', null]] as const) {
      if (text.startsWith(word, at)) { at += word.length; return meaning; }
    }
    return number();
  };
  const string = (): string => {
    // JSON strings are JavaScript string literals, bar a few escapes JSON lacks: let the
    // built-in reader decode the escapes once the end is found.
    const start = at++;
    while (at < text.length && text[at] !== '"') at += text[at] === '\\' ? 2 : 1;
    if (at >= text.length) fail('unterminated string');
    at++;
    return JSON.parse(text.slice(start, at)) as string;
  };
  const number = (): number | bigint => {
    const match = /^-?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?/.exec(text.slice(at, at + 400));
    if (!match) fail('unexpected character');
    const token = match![0];
    at += token.length;
    if (match![2] === undefined && match![3] === undefined) {
      const whole = BigInt(token);
      const safe = BigInt(Number.MAX_SAFE_INTEGER);
      return whole > safe || whole < -safe ? whole : Number(whole);
    }
    return Number(token);
  };
  const result = value();
  skipSpace();
  if (at !== text.length) fail('unexpected text after the value');
  return result;
}

export function stringifyJson(value: unknown): string {
  if (value === null || value === undefined) return 'null';
  if (typeof value === 'bigint') return value.toString();
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : 'null';
  if (typeof value === 'boolean' || typeof value === 'string') return JSON.stringify(value);
  if (Array.isArray(value)) return '[' + value.map(stringifyJson).join(',') + ']';
  const parts: string[] = [];
  for (const [key, member] of Object.entries(value as object)) {
    if (member !== undefined) parts.push(JSON.stringify(key) + ':' + stringifyJson(member));
  }
  return '{' + parts.join(',') + '}';
}
