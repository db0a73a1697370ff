// Money on screen and in edits. Amounts are signed 64-bit integer cents held as BigInt from the
// event to the export; nothing here goes through a binary float.

const kMaxCents = (1n << 63n) - 1n;
const kMinCents = -(1n << 63n);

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

const kAmount = /^([+-]?)(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d+))?$/;

// An amount typed into a cell: leading and trailing blanks dropped, every "$" and "," removed,
// then a decimal number (optional sign, digits, optional fraction, optional exponent) taken to
// whole cents, halves toward positive infinity ("1.005" is 101 cents, "-1.005" is -100). An empty
// text reads as 0. Not a number, or beyond signed 64-bit cents: null (the edit is dropped).
export function parseAmountCents(typed: string): bigint | null {
  const text = typed.trim().replace(/[$,]/g, '');
  if (text === '') return 0n;
  const match = kAmount.exec(text);
  if (!match) return null;
  const [, sign, whole, fraction = '', exponentText = '0'] = match;
  if (whole === '' && fraction === '') return null;  // ".", "-", "e5"
  const digits = (whole + fraction).replace(/^0+/, '');
  if (digits === '') return 0n;
  // value = digits x 10^scale; cents = value x 100.
  const exponent = Number(exponentText);
  if (!Number.isSafeInteger(exponent)) return exponent > 0 ? null : 0n;
  const scale = exponent - fraction.length + 2;
  const mantissa = BigInt(sign === '-' ? '-' + digits : digits);
  let cents: bigint;
  if (scale >= 0) {
    // 19 digits already exceed 64 bits: refuse before building a huge power of ten.
    if (digits.length + scale > 20) return null;
    cents = mantissa * 10n ** BigInt(scale);
  } else if (-scale > digits.length + 1) {
    cents = 0n;  // |value x 100| < 0.1, which rounds to 0 either way
  } else {
    const divisor = 10n ** BigInt(-scale);
    cents = floorDiv(2n * mantissa + divisor, 2n * divisor);  // floor(x + 1/2)
  }
  return cents > kMaxCents || cents < kMinCents ? null : cents;
}

function floorDiv(a: bigint, b: bigint): bigint {  // b > 0
  const quotient = a / b;
  return a % b < 0n ? quotient - 1n : quotient;
}
