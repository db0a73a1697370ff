// Which rows of a long table to draw: those in view of its scrolling box (and a margin around
// them), any rows that must stay drawn wherever the box is scrolled (the row being edited, the
// row holding the keyboard focus), and in between empty gaps as tall as the rows they stand for,
// so the box scrolls as if every row were there.

export type Piece = { kind: 'rows'; from: number; to: number } | { kind: 'gap'; height: number };

// `count` rows, row i `heightOf(i)` pixels tall; the rows that reach into [top, bottom) pixels
// from the first row's top edge are in view. Returns the pieces top to bottom: runs of rows
// [from, to) to draw and gaps of the summed heights of the rows left out.
export function rowsInView(
  count: number, heightOf: (row: number) => number, top: number, bottom: number, pinned: readonly number[] = [],
): Piece[] {
  let start = 0;
  let y = 0;
  while (start < count && y + heightOf(start) <= top) y += heightOf(start++);
  let end = start;
  while (end < count && y < bottom) y += heightOf(end++);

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
    let height = 0;
    for (; at < to; at++) height += heightOf(at);
    if (height > 0) pieces.push({ kind: 'gap', height });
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
