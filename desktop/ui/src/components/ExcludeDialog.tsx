import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { type Area, type Preview, areaPercent, finishDrag, toPage, toPreviewPixels } from '../areas';
import { rowTops, rowsInView } from '../rows_in_view';
import * as state from '../state';
import { texts } from '../texts';

const percentStyle = (area: Area, preview: Preview) => {
  const p = areaPercent(area, preview);
  return { left: `${p.left}%`, top: `${p.top}%`, width: `${p.width}%`, height: `${p.height}%` };
};

// The column draws the page boxes in view and within a column's height above and below it,
// with empty gaps for the others: a 400-page statement would otherwise lay out 400 boxes and
// load 400 images when the dialog opens. Boxes are as wide as the column, so each page's height
// follows from its size; until the column is measured it is taken to be this wide.
const kColumnGuessPx = 700;
const kPageGapPx = 12;  // the column's gap between boxes

// `look` measures the column (once it is shown, and when it scrolls).
function usePagesInView(column: { current: HTMLElement | null }, previews: Preview[]) {
  const [view, setView] = useState({ top: 0, height: 0, width: kColumnGuessPx });
  const look = () => {
    const element = column.current;
    const width = element?.querySelector('.page-box')?.getBoundingClientRect().width || element?.clientWidth;
    if (element && width) setView({ top: element.scrollTop, height: element.clientHeight, width });
  };
  const tops = useMemo(
    () => rowTops(previews.length, (page) => (view.width * previews[page].h) / Math.max(1, previews[page].w) + kPageGapPx),
    [previews, view.width],
  );
  const margin = Math.max(view.height, 200);
  return { pieces: rowsInView(tops, view.top - margin, view.top + view.height + margin), look };
}

// What a person waits for when the dialog opens is its first page. A card that offers the
// dialog loads and decodes that image once it has drawn itself, so the dialog shows the page in
// the frame that draws it instead of loading and decoding it then. One image per card, let go
// with the card.
export function useFirstPageReady(previews: Preview[], offered: boolean) {
  const file = offered ? previews[0]?.file : undefined;
  useEffect(() => {
    if (!file) return;
    const image = new Image();
    image.src = state.previewUrl(file);
    image.decode().catch(() => {});
    return () => image.removeAttribute('src');
  }, [file]);
}

function PageBox(
  { preview, areas, live, fresh, onStart, onMove, onEnd, onRemove, onLeave }:
  {
    preview: Preview; areas: Area[]; live: Area | null; fresh: Area | null;
    onStart: (area: Area) => void; onMove: (x: number, y: number) => void; onEnd: (x: number, y: number) => void;
    onRemove: (area: Area) => void; onLeave: (area: Area) => void;
  },
) {
  const at = (event: MouseEvent) =>
    toPreviewPixels(preview, (event.currentTarget as HTMLElement).getBoundingClientRect(), event.clientX, event.clientY);
  return (
    <div
      class="page-box"
      data-page={preview.index}
      style={{ aspectRatio: `${preview.w} / ${preview.h}` }}
      onMouseDown={(event) => {
        if (event.button !== 0 || (event.target as HTMLElement).classList.contains('area')) return;
        event.preventDefault();
        const { x, y } = at(event);
        onStart({ page: preview.index, x, y, w: 0, h: 0 });
      }}
      onMouseMove={(event) => {
        const { x, y } = at(event);
        onMove(x, y);
      }}
      // The drag ends where the pointer is, held to the page: a quick hand leaves the box between
      // two moves, and the last move seen inside may lie far from the edge it was aiming for.
      onMouseUp={(event) => {
        const { x, y } = toPage(preview, at(event));
        onEnd(x, y);
      }}
      onMouseLeave={(event) => {
        const { x, y } = toPage(preview, at(event));
        onEnd(x, y);
      }}
    >
      <img src={state.previewUrl(preview.file)} alt={texts.pageAlt(preview.index)} draggable={false} />
      {areas.map((area, index) => (
        <button
          key={index} type="button" class={area === fresh ? 'area fresh' : 'area'} style={percentStyle(area, preview)}
          aria-label={texts.removeArea(preview.index)}
          onClick={() => onRemove(area)}
          onMouseLeave={() => onLeave(area)}
        />
      ))}
      {live && <div class="area live" style={percentStyle(live, preview)} />}
    </div>
  );
}

export function ExcludeDialog() {
  const id = state.excludeTarget.value;
  const card = state.cards.value.find((c) => c.id === id);
  const dialog = useRef<HTMLDialogElement>(null);
  const column = useRef<HTMLDivElement>(null);
  const [areas, setAreas] = useState<Area[]>([]);
  const [live, setLive] = useState<Area | null>(null);
  // The area just drawn, still under the pointer that drew it.
  const [fresh, setFresh] = useState<Area | null>(null);
  const { pieces, look } = usePagesInView(column, card?.previews ?? []);

  // Shown in the frame that draws it. Closed (Escape, "Cancel", a re-run), it gives the focus
  // back to the card's "Exclude areas" button, which opened it.
  useLayoutEffect(() => {
    if (!card) return;
    setAreas([]);
    setLive(null);
    setFresh(null);
    dialog.current?.showModal();
    look();
    const job = card.id;
    return () => {
      const opener = document.querySelector<HTMLButtonElement>(`section.card[data-job="${job}"] button.exclude-areas`);
      opener?.focus({ preventScroll: true });
    };
  }, [id]);

  if (!card) return null;
  const end = (page: number, x: number, y: number) => {
    if (!live || live.page !== page) return;
    const area = finishDrag({ ...live, w: x - live.x, h: y - live.y });
    if (area) setAreas([...areas, area]);
    setFresh(area);
    setLive(null);
  };
  return (
    <dialog
      ref={dialog}
      class="modal exclude"
      aria-label={texts.excludeAreas}
      onCancel={(event) => {
        event.preventDefault();
        state.closeExclude();
      }}
    >
      <h2>{texts.excludeAreas}</h2>
      <p class="hint">{texts.excludeExplanation}</p>
      <div class="pages" ref={column} onScroll={look}>
        {pieces.map((piece, index) =>
          piece.kind === 'gap' ? (
            <div key={`gap-${index}`} class="page-gap" style={{ height: `${Math.max(0, piece.height - kPageGapPx)}px` }} />
          ) : (
            card.previews.slice(piece.from, piece.to).map((preview) => (
              <PageBox
                key={preview.index}
                preview={preview}
                areas={areas.filter((a) => a.page === preview.index)}
                live={live?.page === preview.index ? live : null}
                fresh={fresh}
                onStart={setLive}
                onMove={(x, y) => live && live.page === preview.index && setLive({ ...live, w: x - live.x, h: y - live.y })}
                onEnd={(x, y) => end(preview.index, x, y)}
                onRemove={(area) => setAreas(areas.filter((a) => a !== area))}
                onLeave={(area) => area === fresh && setFresh(null)}
              />
            ))
          ))}
      </div>
      <div class="dialog-actions">
        <button type="button" onClick={state.closeExclude}>{texts.cancel}</button>
        <button
          type="button" class="primary" disabled={areas.length === 0}
          onClick={() => void state.queueRerun(card.id, areas)}
        >
          {texts.runAgain}
        </button>
      </div>
    </dialog>
  );
}
