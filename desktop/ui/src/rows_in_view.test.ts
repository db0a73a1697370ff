import { describe, expect, it } from 'vitest';
import { rowTops, rowsInView } from './rows_in_view';

const even = rowTops(10000, () => 30);

describe('rowsInView', () => {
  it.each([
    // top, bottom, pinned -> pieces
    [0, 90, [], [{ kind: 'rows', from: 0, to: 3 }, { kind: 'gap', height: 30 * 9997 }]],
    // A row that only touches the top edge is out; one that reaches into it is in.
    [60, 120, [], [{ kind: 'gap', height: 60 }, { kind: 'rows', from: 2, to: 4 }, { kind: 'gap', height: 30 * 9996 }]],
    [61, 121, [], [{ kind: 'gap', height: 60 }, { kind: 'rows', from: 2, to: 5 }, { kind: 'gap', height: 30 * 9995 }]],
    [299_900, 400_000, [], [{ kind: 'gap', height: 299_880 }, { kind: 'rows', from: 9996, to: 10000 }]],
    [-500, 30, [], [{ kind: 'rows', from: 0, to: 1 }, { kind: 'gap', height: 30 * 9999 }]],
    // The row being edited stays drawn far from the view, with a gap on each side of it.
    [3000, 3060, [5000], [
      { kind: 'gap', height: 3000 }, { kind: 'rows', from: 100, to: 102 },
      { kind: 'gap', height: 30 * 4898 }, { kind: 'rows', from: 5000, to: 5001 }, { kind: 'gap', height: 30 * 4999 },
    ]],
    [3000, 3060, [7, 7, 99, 102, -1, 10000, 1.5], [
      { kind: 'gap', height: 210 }, { kind: 'rows', from: 7, to: 8 }, { kind: 'gap', height: 30 * 91 },
      { kind: 'rows', from: 99, to: 103 }, { kind: 'gap', height: 30 * 9897 },
    ]],
  ] as const)('rows in [%i, %i) with %j pinned', (top, bottom, pinned, want) => {
    expect(rowsInView(even, top, bottom, pinned)).toEqual(want);
  });

  it('adds up rows of their own heights', () => {
    const heights = [10, 50, 20, 20, 100];
    expect(rowTops(5, (row) => heights[row])).toEqual(new Float64Array([0, 10, 60, 80, 100, 200]));
    expect(rowsInView(rowTops(5, (row) => heights[row]), 55, 80)).toEqual([
      { kind: 'gap', height: 10 }, { kind: 'rows', from: 1, to: 3 }, { kind: 'gap', height: 120 },
    ]);
  });

  it('draws nothing for no rows', () => {
    expect(rowsInView(rowTops(0, () => 30), 0, 320, [0])).toEqual([]);
  });
});
