import { describe, expect, it } from 'vitest';
import { areaPercent, finishDrag, toPage, toPreviewPixels } from './areas';

const preview = { index: 2, file: '/pages/1/p2.png', w: 918, h: 1188 };

describe('toPreviewPixels', () => {
  it('maps a page shown at half its size back to preview pixels', () => {
    const box = { left: 100, top: 50, width: 459, height: 594 };
    expect(toPreviewPixels(preview, box, 100, 50)).toEqual({ x: 0, y: 0 });
    // Half the box width is half the preview's width, not half the shown width.
    expect(toPreviewPixels(preview, box, 100 + 229.5, 50 + 297)).toEqual({ x: 459, y: 594 });
    expect(toPreviewPixels(preview, box, 559, 644)).toEqual({ x: 918, y: 1188 });
  });
});

describe('toPage', () => {
  it.each([
    [{ x: 400, y: 500 }, { x: 400, y: 500 }],
    [{ x: 1000.5, y: 600 }, { x: 918, y: 600 }],
    [{ x: -30, y: -12 }, { x: 0, y: 0 }],
    [{ x: 918, y: 1300 }, { x: 918, y: 1188 }],
  ])('holds the pointer at %j to the page: %j', (point, want) => {
    expect(toPage(preview, point)).toEqual(want);
  });
});

describe('finishDrag', () => {
  it.each([
    [{ x: 100, y: 100, w: -60, h: -40 }, { x: 40, y: 60, w: 60, h: 40 }],
    [{ x: 10, y: 20, w: 9, h: 9 }, { x: 10, y: 20, w: 9, h: 9 }],
    [{ x: 10, y: 20, w: 8, h: 50 }, null],
    [{ x: 10, y: 20, w: 50, h: -8 }, null],
    [{ x: 10, y: 20, w: 0, h: 0 }, null],
  ])('turns the drag %j into %j', (live, want) => {
    const area = finishDrag({ page: 2, ...live });
    expect(area).toEqual(want && { page: 2, ...want });
  });
});

describe('areaPercent', () => {
  it('places an area, and a live area dragged up and left, in percent of the box', () => {
    expect(areaPercent({ page: 2, x: 91.8, y: 118.8, w: 459, h: 594 }, preview)).toEqual({
      left: 10, top: 10, width: 50, height: 50,
    });
    expect(areaPercent({ page: 2, x: 459, y: 594, w: -459, h: -594 }, preview)).toEqual({
      left: 0, top: 0, width: 50, height: 50,
    });
  });
});
