import { useEffect, useRef, useState } from 'preact/hooks';
import { type Area, type Preview, areaPercent, finishDrag, toPreviewPixels } from '../areas';
import * as state from '../state';
import { texts } from '../texts';

const percentStyle = (area: Area, preview: Preview) => {
  const p = areaPercent(area, preview);
  return { left: `${p.left}%`, top: `${p.top}%`, width: `${p.width}%`, height: `${p.height}%` };
};

// The pages whose boxes are in view of the dialog's column, or within two of its heights: only
// their images are loaded (a 400-page statement would otherwise load 400 images at once). A page
// once loaded stays. The first pages load at once, before the column reports what it shows.
const kFirstPages = [0, 1];

function usePagesNear(column: { current: HTMLElement | null }, target: number | null) {
  const [near, setNear] = useState<ReadonlySet<number>>(new Set(kFirstPages));
  useEffect(() => {
    setNear(new Set(kFirstPages));
    if (target === null || !column.current) return;
    const observer = new IntersectionObserver(
      (entries) => {
        const seen = entries.filter((e) => e.isIntersecting).map((e) => Number((e.target as HTMLElement).dataset.page));
        if (seen.length) setNear((before) => new Set([...before, ...seen]));
      },
      { root: column.current, rootMargin: '200% 0px' },
    );
    column.current.querySelectorAll('.page-box').forEach((box) => observer.observe(box));
    return () => observer.disconnect();
  }, [target]);
  return near;
}

function PageBox(
  { preview, load, areas, live, onStart, onMove, onEnd, onRemove }:
  {
    preview: Preview; load: boolean; areas: Area[]; live: Area | null;
    onStart: (area: Area) => void; onMove: (x: number, y: number) => void; onEnd: () => void;
    onRemove: (area: Area) => void;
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
      onMouseUp={onEnd}
      onMouseLeave={onEnd}
    >
      {load && <img src={state.previewUrl(preview.file)} alt={texts.pageAlt(preview.index)} draggable={false} />}
      {areas.map((area, index) => (
        <button
          key={index} type="button" class="area" style={percentStyle(area, preview)}
          aria-label={texts.removeArea(preview.index)}
          onClick={() => onRemove(area)}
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
  const near = usePagesNear(column, card ? card.id : null);

  useEffect(() => {
    if (!card) return;
    setAreas([]);
    setLive(null);
    dialog.current?.showModal();
  }, [id]);

  if (!card) return null;
  const end = () => {
    if (!live) return;
    const area = finishDrag(live);
    if (area) setAreas([...areas, area]);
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
      <div class="pages" ref={column}>
        {card.previews.map((preview) => (
          <PageBox
            key={preview.index}
            preview={preview}
            load={near.has(preview.index)}
            areas={areas.filter((a) => a.page === preview.index)}
            live={live?.page === preview.index ? live : null}
            onStart={setLive}
            onMove={(x, y) => live && live.page === preview.index && setLive({ ...live, w: x - live.x, h: y - live.y })}
            onEnd={end}
            onRemove={(area) => setAreas(areas.filter((a) => a !== area))}
          />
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
