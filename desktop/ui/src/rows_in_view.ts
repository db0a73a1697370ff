// Which rows of a long table to draw: those in view of its scrolling box (and a margin around
// them), any rows that must stay drawn wherever the box is scrolled (the row being edited, the
// row holding the keyboard focus), and in between empty gaps as tall as the rows they stand for,
// so the box scrolls as if every row were there.

export type Piece = { kind: 'rows'; from: number; to: number } | { kind: 'gap'; height: number };

// The top edge of every row and the bottom of the last: tops[i] is the summed height of rows
// 0 to i - 1, tops[count] the height of them all. Added up once per change of rows or heights,
// so that finding the rows in view costs a search, not a walk over every row.
export function rowTops(count: number, heightOf: (row: number) => number): Float64Array {
  const tops = new Float64Array(count + 1);
  for (let row = 0; row < count; row++) tops[row + 1] = tops[row] + heightOf(row);
  return tops;
}

// The first row whose bottom edge is below `y` (count when none is).
function firstEndingBelow(tops: Float64Array, y: number): number {
  let low = 0;
  let high = tops.length - 1;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (tops[middle + 1] > y) high = middle;
    else low = middle + 1;
  }
  return low;
}

// The rows that reach into [top, bottom) pixels from the first row's top edge are in view.
// Returns the pieces top to bottom: runs of rows [from, to) to draw and gaps of the summed
// heights of the rows left out.
export function rowsInView(tops: Float64Array, top: number, bottom: number, pinned: readonly number[] = []): Piece[] {
  const count = tops.length - 1;
  const start = firstEndingBelow(tops, top);
  let end = start;
  while (end < count && tops[end] < bottom) end++;

  const runs: [number, number][] = [];
  const extra = [...new Set(pinned)]
    .filter((row) => Number.isInteger(row) && row >= 0 && row < count && (row < start || row >= end))
    .sort((a, b) => a - b);
  for (const row of extra) if (row < start) runs.push([row, row + 1]);
  if (end > start) runs.push([start, end]);
  for (const row of extra) if (row >= end) runs.push([row, row + 1]);

  const pieces: Piece[] = [];
  let at = 0;
  const gap = (to: number) => {
    if (tops[to] > tops[at]) pieces.push({ kind: 'gap', height: tops[to] - tops[at] });
  };
  for (const [from, to] of runs) {
    const last = pieces.at(-1);
    if (last?.kind === 'rows' && last.to === from) {
      last.to = to;
    } else {
      gap(from);
      pieces.push({ kind: 'rows', from, to });
    }
    at = to;
  }
  gap(count);
  return pieces;
}
