import { useComputed } from '@preact/signals';
import { memo } from 'preact/compat';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { activeStatement } from '../cards';
import { formatMoney } from '../money';
import { rowTops, rowsInView } from '../rows_in_view';
import { type EditField, type Statement, type Transaction, moneyChars, yearUnknown } from '../statement';
import * as state from '../state';
import type { EditState } from '../state';
import { shownText, texts } from '../texts';

// Up to this many rows a table is drawn whole; a longer one draws the rows in view of its box
// and a margin of a box's height above and below, which keeps every edit as quick at 16,000
// rows as at 80.
const kDrawAllUpTo = 400;
const kMarginPx = 320;
const kRowGuessPx = 33;

const cellKey = (id: number, row: number, field: EditField) => `${id}:${row}:${field}`;

// Keeps a cell of the table out from under its sticky header and inside its box, then inside the
// window, below the page's sticky bar: on a short window the box itself reaches past the window's
// bottom edge, and a cell in view of its box can still be out of sight.
function reveal(cell: HTMLElement) {
  const box = cell.closest<HTMLElement>('.table-box');
  if (!box) return;
  const head = box.querySelector('thead')?.getBoundingClientRect().height ?? 0;
  const top = box.getBoundingClientRect().top + box.clientTop;  // the top of what scrolls
  const inner = cell.getBoundingClientRect();
  const below = inner.bottom - (top + box.clientHeight);
  if (inner.top < top + head) box.scrollTop -= top + head - inner.top;
  else if (below > 0) box.scrollTop += Math.min(below, inner.top - top - head);
  revealInWindow(cell);
}

function revealInWindow(element: HTMLElement) {
  const bar = Math.max(0, document.querySelector('.bar')?.getBoundingClientRect().bottom ?? 0);
  const { top, bottom } = element.getBoundingClientRect();
  const below = bottom - document.documentElement.clientHeight;
  if (top < bar) window.scrollBy(0, top - bar);
  else if (below > 0) window.scrollBy(0, Math.min(below, top - bar));
}

// The table's box takes the height the window leaves below the page's bar and what its card shows
// above the table (head, tabs, banners): with the card's title at the top of the window, the box
// ends at the window's bottom edge. On a window too short even for that it keeps the room of six
// rows as tall as the tallest of the first rows drawn (a description takes two lines at most),
// and the page scrolls. Returns the box's height limit in px.
const kFloorRows = 6;
const kRowsMeasured = 40;

function boxFloor(box: HTMLElement): number {
  const head = box.querySelector('thead')?.getBoundingClientRect().height ?? 0;
  let tallest = kRowGuessPx;
  let seen = 0;
  for (const tr of box.querySelectorAll<HTMLElement>('tbody tr[data-row]')) {
    tallest = Math.max(tallest, tr.getBoundingClientRect().height);
    if (++seen === kRowsMeasured) break;
  }
  return Math.ceil(head + kFloorRows * tallest + box.offsetHeight - box.clientHeight);
}

function fitToWindow(box: HTMLElement): number {
  const card = box.closest<HTMLElement>('.card');
  const floor = boxFloor(box);
  if (!card) return floor;
  const bar = document.querySelector('.bar')?.getBoundingClientRect().height ?? 0;
  const above = box.getBoundingClientRect().top - card.getBoundingClientRect().top;
  const below = parseFloat(getComputedStyle(card).paddingBottom) + card.clientTop;
  const height = Math.max(floor, Math.floor(document.documentElement.clientHeight - bar - above - below));
  if (box.style.maxHeight !== `${height}px`) box.style.maxHeight = `${height}px`;
  return height;
}

function focusCell(id: number, row: number, field: EditField): boolean {
  const cell = document.querySelector<HTMLElement>(`[data-cell="${cellKey(id, row, field)}"]`);
  if (!cell) return false;
  cell.focus({ preventScroll: true });
  reveal(cell);
  return true;
}

// A long table draws only the rows near its view, and the wheel may have taken the view far from
// the focused cell: a key that moves the focus to a row not drawn asks the table to draw that
// row first (by its card's id), and the table focuses it once it is drawn. A move past the first
// or the last row stops there.
const focusWanted = new Map<number, { count: number; want: (row: number, field: EditField) => void }>();

function moveFocus(id: number, row: number, field: EditField) {
  const table = focusWanted.get(id);
  if (!table || table.count === 0) return;
  const to = Math.min(Math.max(row, 0), table.count - 1);
  if (!focusCell(id, to, field)) table.want(to, field);
}

// The editable cells of a row, left to right.
const kFields: EditField[] = ['date', 'description', 'amount'];

// How many rows a page of keys moves: the rows that show whole in the part of the box the window
// shows, below the box's sticky header.
function rowsPerView(cell: HTMLElement): number {
  const box = cell.closest<HTMLElement>('.table-box');
  const row = cell.closest('tr')?.getBoundingClientRect().height ?? kRowGuessPx;
  if (!box) return 1;
  const head = box.querySelector('thead')?.getBoundingClientRect().height ?? 0;
  const outer = box.getBoundingClientRect();
  const bar = document.querySelector('.bar')?.getBoundingClientRect().bottom ?? 0;
  const top = Math.max(outer.top + box.clientTop + head, bar);
  const bottom = Math.min(outer.top + box.clientTop + box.clientHeight, document.documentElement.clientHeight);
  return Math.max(1, Math.floor((bottom - top) / Math.max(1, row)));
}

// Where a key moves the focus from a closed cell, or null for a key that does not move it. Up
// and Down move within the column, Left and Right within the row, Home and End to the row's
// first and last cell, PageUp and PageDown by the rows in view.
function keyMove(key: string, row: number, field: EditField, cell: HTMLElement): { row: number; field: EditField } | null {
  const column = kFields.indexOf(field);
  switch (key) {
    case 'ArrowDown': return { row: row + 1, field };
    case 'ArrowUp': return { row: row - 1, field };
    case 'ArrowLeft': return { row, field: kFields[Math.max(0, column - 1)] };
    case 'ArrowRight': return { row, field: kFields[Math.min(kFields.length - 1, column + 1)] };
    case 'Home': return { row, field: kFields[0] };
    case 'End': return { row, field: kFields[kFields.length - 1] };
    case 'PageDown': return { row: row + rowsPerView(cell), field };
    case 'PageUp': return { row: row - rowsPerView(cell), field };
    default: return null;
  }
}

// After "✕" the focus goes to the first cell of the row that took the removed one's place (the
// row before it when the last row went), never to that row's "✕": a second Space would remove it
// too. The table draws the changed rows first.
function focusAfterRemoval(id: number, row: number) {
  const card = state.cards.value.find((c) => c.id === id);
  const left = (card && activeStatement(card)?.transactions.length) ?? 0;
  if (left > 0) focusWanted.get(id)?.want(Math.min(row, left - 1), 'date');
}

// The press of a click leaves the page's caret in the cell's text, which the opening input
// takes away. WebKit then spends some 100 ms moving that selection out of the removed text;
// dropping it first costs nothing and shows the same.
function dropSelectionIn(cell: HTMLElement) {
  const selection = window.getSelection();
  if (selection && selection.rangeCount > 0 && (cell.contains(selection.anchorNode) || cell.contains(selection.focusNode))) {
    selection.removeAllRanges();
  }
}

// The note under a refused cell goes above it instead when the table's box or the window would
// cut it off below (the last rows of a table, a row at the bottom edge of the box): the box
// clips what reaches past its edges.
function placeNote(note: HTMLElement) {
  const box = note.closest<HTMLElement>('.table-box');
  note.classList.remove('above');
  if (!box) return;
  const outer = box.getBoundingClientRect();
  const floor = Math.min(outer.top + box.clientTop + box.clientHeight, document.documentElement.clientHeight);
  const ceiling = Math.max(outer.top + box.clientTop, document.querySelector('.bar')?.getBoundingClientRect().bottom ?? 0);
  const below = note.getBoundingClientRect();
  if (below.bottom <= floor) return;
  note.classList.add('above');
  const above = note.getBoundingClientRect();
  // Where neither fits whole, the side that shows more of it.
  if (Math.min(above.bottom, floor) - Math.max(above.top, ceiling) < Math.min(below.bottom, floor) - Math.max(below.top, ceiling)) {
    note.classList.remove('above');
  }
}

// The open cell's input holds what is typed (no state of the page changes per key); Enter or
// leaving it commits. After Enter or Escape the keyboard goes back to the cell at once, before
// any other cell can open.
function CellInput({ field, edit }: { field: EditField; edit: EditState }) {
  const input = useRef<HTMLInputElement>(null);
  // Focus before the next key arrives: a fast typist's first keys must land in the input.
  useLayoutEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  // A save or a tab switch that this cell's refused text stopped gives it the keyboard back.
  const refocus = state.refocusEdit.value;
  const opened = useRef(refocus);
  useLayoutEffect(() => {
    if (refocus !== opened.current) input.current?.focus();
  }, [refocus]);
  const note = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    if (note.current) placeNote(note.current);
  }, [edit.problem, edit.text]);
  const back = (event: Event) => (event.currentTarget as HTMLElement).closest<HTMLElement>('td')?.focus();
  return (
    <>
      <input
        ref={input}
        class={field === 'amount' ? 'cell-input money' : 'cell-input'}
        defaultValue={edit.text}
        aria-label={field}
        aria-invalid={edit.problem ? true : undefined}
        onInput={(event) => state.typing(event.currentTarget.value)}
        onBlur={(event) => state.commitEdit(event.currentTarget.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            if (state.commitEdit(event.currentTarget.value)) back(event);
          } else if (event.key === 'Escape') {
            event.preventDefault();
            state.cancelEdit();
            back(event);
          }
        }}
      />
      {edit.problem && <span ref={note} class="cell-problem" role="alert">{edit.problem}</span>}
    </>
  );
}

function EditableCell(
  { id, row, field, edit, className, children }:
  { id: number; row: number; field: EditField; edit: EditState | null; className?: string; children: preact.ComponentChildren },
) {
  const open = edit !== null && edit.field === field;
  return (
    <td
      class={(className ?? '') + (open ? ' editable open' : ' editable')}
      data-cell={cellKey(id, row, field)}
      tabIndex={open ? -1 : 0}
      onClick={(event) => {
        if (open) return;
        dropSelectionIn(event.currentTarget);
        state.startEdit(id, row, field);
      }}
      onKeyDown={(event) => {
        if (open || event.target !== event.currentTarget) return;
        if (event.key === 'Enter' || event.key === 'F2') {
          event.preventDefault();
          state.startEdit(id, row, field);
        } else {
          // Keys in an open cell's input never get here: they move its caret.
          const to = keyMove(event.key, row, field, event.currentTarget);
          if (!to) return;
          event.preventDefault();
          moveFocus(id, to.row, to.field);
        }
      }}
    >
      {open ? <CellInput field={field} edit={edit} /> : children}
    </td>
  );
}

// One row; drawn again only when its transaction or its place changed, or a cell of it opened
// or closed (it follows the edit state itself, so opening a cell draws that row alone). Its
// tools pass the time of the click itself, not of its handling, so a busy page cannot stretch a
// double click beyond the moment a moved row ignores clicks.
const Row = memo(function Row(
  { id, row, t, withBalance }: { id: number; row: number; t: Transaction; withBalance: boolean },
) {
  const edit = useComputed(() => {
    const open = state.editing.value;
    return open && open.id === id && open.row === row ? open : null;
  }).value;
  // One mark for what the person should check, with a note per reason.
  const notes = [t.signCertain ? '' : texts.signFlagTip, yearUnknown(t) ? texts.yearFlagTip : ''].filter(Boolean);
  const description = shownText(t.description);
  return (
    <tr class={notes.length ? 'uncertain' : ''} data-row={row}>
      <EditableCell id={id} row={row} field="date" edit={edit} className="date">{shownText(t.date)}</EditableCell>
      <EditableCell id={id} row={row} field="description" edit={edit} className="description">
        {/* Two lines at most; the whole text shows on hover and in the open cell. */}
        <bdi class="text" data-tip={description} data-tip-clipped>{description}</bdi>
        {notes.length > 0 && <span class="flag" role="img" aria-label={notes.join('\n')} data-tip={notes.join('\n')}> {texts.signFlag}</span>}
      </EditableCell>
      <EditableCell id={id} row={row} field="amount" edit={edit} className={t.amountCents < 0n ? 'money negative' : 'money'}>
        {formatMoney(t.amountCents)}
      </EditableCell>
      {withBalance && <td class="money balance">{t.balanceCents === null ? '' : formatMoney(t.balanceCents)}</td>}
      <td class="tools">
        <button type="button" data-tip={texts.flipTip} aria-label={texts.flipTip} onClick={(event) => state.flipRow(id, row, event.timeStamp)}>
          {texts.flip}
        </button>
        <button
          type="button" data-tip={texts.removeTip} aria-label={texts.removeTip}
          onClick={(event) => state.removeRow(id, row, event.timeStamp) && focusAfterRemoval(id, row)}
        >
          {texts.remove}
        </button>
      </td>
    </tr>
  );
});

// Heights of rows as drawn, by transaction (an edited row is a new object and is measured
// again), and the rows' top edges added up from them for a list of rows.
function useRowHeights() {
  const heights = useRef(new WeakMap<Transaction, number>());
  // Rows never drawn are taken to be as tall as the first row that was.
  const guess = useRef<number | null>(null);
  const added = useRef<{ rows: Transaction[]; count: number; statement: Statement; tops: Float64Array } | null>(null);
  const [, redraw] = useState(0);
  const heightOf = (t: Transaction) => heights.current.get(t) ?? guess.current ?? kRowGuessPx;
  // Edits make a new statement object, removals change the count: either adds up anew.
  const topsOf = (statement: Statement) => {
    const rows = statement.transactions;
    const last = added.current;
    if (last?.rows === rows && last.count === rows.length && last.statement === statement) return last.tops;
    const tops = rowTops(rows.length, (row) => heightOf(rows[row]));
    added.current = { rows, count: rows.length, statement, tops };
    return tops;
  };
  // After each drawing the rows drawn are measured. A row of another height than it was taken
  // to have moves the gaps and the rows in view, so the table is drawn once more (rows drawn
  // again keep their heights, so this settles).
  const measure = (body: HTMLElement | null, rows: Transaction[]) => {
    if (!body) return;
    let moved = false;
    for (const tr of body.children as HTMLCollectionOf<HTMLElement>) {
      const t = tr.dataset.row === undefined ? undefined : rows[Number(tr.dataset.row)];
      if (!t) continue;
      const height = tr.getBoundingClientRect().height;
      if (height !== heightOf(t)) moved = true;
      heights.current.set(t, height);
      guess.current ??= height;
    }
    if (moved) {
      added.current = null;
      redraw((n) => n + 1);
    }
  };
  return { topsOf, measure };
}

// Where the first row showing in a long table's box is, so that rows measured above it (their
// heights guessed until drawn) do not move what is in view. Chromium would keep it in place by
// itself; WebKit has no scroll anchoring, so the table does it in both (the style sheet turns
// Chromium's off). `at` is the row's top edge in the box's content, from its top.
interface Anchor {
  statement: Statement;
  row: number;
  at: number;
}

function anchorOf(box: HTMLElement, body: HTMLElement, statement: Statement): Anchor | null {
  const top = box.getBoundingClientRect().top + box.clientTop;
  for (const tr of body.children as HTMLCollectionOf<HTMLElement>) {
    if (tr.dataset.row === undefined) continue;
    const edges = tr.getBoundingClientRect();
    if (edges.bottom > top) return { statement, row: Number(tr.dataset.row), at: edges.top - top + box.scrollTop };
  }
  return null;
}

// Scrolls the box by as much as the anchor row moved in its content since it was taken (an
// edited statement can move rows on purpose: then the anchor is left alone).
function keepAnchor(box: HTMLElement, body: HTMLElement, anchor: Anchor | null, statement: Statement) {
  if (!anchor || anchor.statement !== statement) return;
  const tr = body.querySelector<HTMLElement>(`tr[data-row="${anchor.row}"]`);
  if (!tr) return;
  const top = box.getBoundingClientRect().top + box.clientTop;
  const moved = tr.getBoundingClientRect().top - top + box.scrollTop - anchor.at;
  if (Math.abs(moved) >= 0.5) box.scrollTop += moved;
}

export function Table({ id, statement }: { id: number; statement: Statement }) {
  const rows = statement.transactions;
  const editRow = useComputed(() => (state.editing.value?.id === id ? state.editing.value.row : null)).value;
  const withBalance = useMemo(() => rows.some((t) => t.balanceCents !== null), [statement]);
  const moneyWidth = useMemo(() => moneyChars(rows), [statement]);
  const long = rows.length > kDrawAllUpTo;
  const boxRef = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLTableSectionElement>(null);
  const [view, setView] = useState({ top: 0, height: 320 });
  const [focusRow, setFocusRow] = useState<number | null>(null);
  const { topsOf, measure } = useRowHeights();
  const anchor = useRef<Anchor | null>(null);
  const wanted = useRef<{ row: number; field: EditField } | null>(null);
  const count = rows.length;
  useLayoutEffect(() => {
    focusWanted.set(id, {
      count,
      want: (row, field) => {
        wanted.current = { row, field };
        setFocusRow(row);  // draws the row, wherever the box is scrolled
      },
    });
    return () => {
      focusWanted.delete(id);
    };
  }, [id, count]);
  // The box follows the window's height; a long table then draws the rows of its new view.
  useEffect(() => {
    const resized = () => {
      const box = boxRef.current;
      if (!box) return;
      fitToWindow(box);
      if (long) setView({ top: box.scrollTop, height: box.clientHeight });
    };
    window.addEventListener('resize', resized);
    return () => window.removeEventListener('resize', resized);
  }, [long]);
  useLayoutEffect(() => {
    // What the card shows above the table can change with any drawing (a banner's text, tabs).
    if (boxRef.current) {
      fitToWindow(boxRef.current);
      const height = boxRef.current.clientHeight;
      if (long && height !== view.height) setView({ top: boxRef.current.scrollTop, height });
    }
    if (long && boxRef.current && body.current) {
      keepAnchor(boxRef.current, body.current, anchor.current, statement);
      measure(body.current, rows);
      anchor.current = anchorOf(boxRef.current, body.current, statement);
    }
    const want = wanted.current;
    if (want && focusCell(id, want.row, want.field)) wanted.current = null;
  });

  const pinned = [editRow, focusRow].filter((row): row is number => row !== null);
  const pieces = long
    ? rowsInView(topsOf(statement), view.top - kMarginPx, view.top + view.height + kMarginPx, pinned)
    : [{ kind: 'rows' as const, from: 0, to: rows.length }];
  const columns = withBalance ? 5 : 4;
  const drawn = [];
  for (const piece of pieces) {
    if (piece.kind === 'gap') {
      drawn.push(
        <tr key={`gap-${drawn.length}`} class="gap" aria-hidden="true">
          <td colSpan={columns} style={{ height: `${piece.height}px` }} />
        </tr>,
      );
      continue;
    }
    for (let row = piece.from; row < piece.to; row++) {
      drawn.push(
        <Row key={row} id={id} row={row} t={rows[row]} withBalance={withBalance} />,
      );
    }
  }
  return (
    <div
      ref={boxRef}
      class="table-box"
      onScroll={(event) => {
        if (!long) return;
        const target = event.currentTarget;
        if (body.current) anchor.current = anchorOf(target, body.current, statement);
        setView({ top: target.scrollTop, height: target.clientHeight });
      }}
      onFocusIn={(event) => {
        const target = event.target as HTMLElement;
        const cell = target.closest<HTMLElement>('td');
        if (cell && target.closest('tbody')) reveal(cell);
        const tr = target.closest<HTMLElement>('tr[data-row]');
        setFocusRow(tr ? Number(tr.dataset.row) : null);
      }}
    >
      <table style={{ '--money-chars': moneyWidth }}>
        <colgroup>
          <col class="date" />
          <col class="description" />
          <col class="money" />
          {withBalance && <col class="money" />}
          <col class="tools" />
        </colgroup>
        <thead>
          <tr>
            <th class="date">{texts.columnDate}</th>
            <th class="description">{texts.columnDescription}</th>
            <th class="money">{texts.columnAmount}</th>
            {withBalance && <th class="money">{texts.columnBalance}</th>}
            <th class="tools" aria-label={texts.rowTools} />
          </tr>
        </thead>
        <tbody ref={body}>{drawn}</tbody>
      </table>
    </div>
  );
}
