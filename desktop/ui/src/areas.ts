// Excluded areas drawn on the page previews. Everything is in preview pixels (the preview's own
// w x h grid, whatever size the page is shown at), which is what the extraction reads masks in.

export interface Area {
  page: number;
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Preview {
  index: number;
  file: string;
  w: number;
  h: number;
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

// A pointer position on a page box shown at any size -> preview pixels.
export function toPreviewPixels(
  preview: Preview, box: Box, clientX: number, clientY: number,
): { x: number; y: number } {
  return {
    x: ((clientX - box.left) / box.width) * preview.w,
    y: ((clientY - box.top) / box.height) * preview.h,
  };
}

// A pointer position in preview pixels held to the page: a drag that ends outside the page box
// ends at its edge.
export function toPage(preview: Preview, point: { x: number; y: number }): { x: number; y: number } {
  return { x: Math.min(Math.max(point.x, 0), preview.w), y: Math.min(Math.max(point.y, 0), preview.h) };
}

// A live drag {x, y at the start; w, h signed} -> the drawn area, or null when it is too small to
// be meant (8 preview pixels or less in either direction).
export function finishDrag(live: Area): Area | null {
  const area = {
    page: live.page,
    x: Math.min(live.x, live.x + live.w),
    y: Math.min(live.y, live.y + live.h),
    w: Math.abs(live.w),
    h: Math.abs(live.h),
  };
  return area.w > 8 && area.h > 8 ? area : null;
}

// Where an area sits in its page box, in percent of the box (a live area may have negative w, h).
export function areaPercent(area: Area, preview: Preview) {
  const x = Math.min(area.x, area.x + area.w);
  const y = Math.min(area.y, area.y + area.h);
  return {
    left: (x / preview.w) * 100,
    top: (y / preview.h) * 100,
    width: (Math.abs(area.w) / preview.w) * 100,
    height: (Math.abs(area.h) / preview.h) * 100,
  };
}
