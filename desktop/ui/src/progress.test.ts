import { describe, expect, it } from 'vitest';
import { applyProgress, formatSize, progressPercent, sizesText } from './progress';

describe('formatSize', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1.0 MB'],  // 1023.999 KB rounds into the next unit
    [912_000_000, '869.8 MB'],
    [1739 * 1048576, '1.7 GB'],
    [-5, '0 B'],
  ])('shows %s bytes as %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe('progressPercent', () => {
  it.each([
    [912_000_000, 1_823_473_664, 50],
    [0, 1_823_473_664, 0],
    [5, 1000, 1],     // 0.5 rounds up
    [4, 1000, 0],
    [1_823_473_664, 1_823_473_664, 100],
    [2_000_000_000, 1_823_473_664, 100],  // larger real files never show more than 100
    [10, 0, 100],     // a total of 0 does not divide by zero
  ])('%s of %s is %s%%', (received, total, percent) => {
    expect(progressPercent(received, total)).toBe(percent);
  });
});

describe('applyProgress', () => {
  it('reads one model:progress event, BigInt sizes included', () => {
    expect(applyProgress({ variant: 'f16', received: 912000000, total: 1823473664n })).toEqual({
      running: true, percent: 50, received: 912000000, total: 1823473664,
    });
  });

  it('takes missing or odd fields as 0 and shows no sizes without a total', () => {
    const state = applyProgress({ received: 'many' });
    expect(state).toEqual({ running: true, percent: 0, received: 0, total: 0 });
    expect(sizesText(state)).toBeNull();
    expect(sizesText(applyProgress(null))).toBeNull();
  });

  it('shows the sizes received and expected', () => {
    expect(sizesText(applyProgress({ received: 912000000, total: 1823473664 }))).toBe('869.8 MB of 1.7 GB');
  });
});
