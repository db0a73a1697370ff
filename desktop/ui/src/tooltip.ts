// The page's own tooltips, for elements that carry their text in `data-tip`. A native tooltip
// (the `title` attribute) is the engine's: WebKit keeps showing it while the pointer rests, over
// a dialog that a click on its element opened (the Settings button's "Settings" stayed over the
// settings dialog). This one goes at any press or key, when the pointer leaves, and never shows
// while a dialog is open.
const kShowAfterMs = 500;
const kGapPx = 6;

// Starts watching `root`; returns what stops it. The one tooltip element is appended to `root`.
export function trackTips(root: HTMLElement): () => void {
  const tip = document.createElement('div');
  tip.className = 'tip';
  tip.setAttribute('role', 'tooltip');
  tip.hidden = true;
  root.append(tip);
  let timer = 0;
  let target: HTMLElement | null = null;

  const hide = () => {
    window.clearTimeout(timer);
    target = null;
    if (!tip.hidden) tip.hidden = true;
  };
  const show = (element: HTMLElement) => {
    if (!element.isConnected || document.querySelector('dialog[open]')) return;
    // A text cut short by the style sheet (`data-tip-clipped`) tells the rest, and only then.
    if ('tipClipped' in element.dataset && element.scrollHeight <= element.clientHeight) return;
    tip.textContent = element.dataset.tip ?? '';
    tip.hidden = false;
    // Below the element, or above it where the window ends; never past the window's sides.
    const place = element.getBoundingClientRect();
    const width = document.documentElement.clientWidth;
    const height = document.documentElement.clientHeight;
    const { width: w, height: h } = tip.getBoundingClientRect();
    const left = Math.min(Math.max(kGapPx, place.left + place.width / 2 - w / 2), width - w - kGapPx);
    const top = place.bottom + kGapPx + h <= height ? place.bottom + kGapPx : Math.max(kGapPx, place.top - kGapPx - h);
    tip.style.left = `${Math.max(0, left)}px`;
    tip.style.top = `${top}px`;
  };
  const over = (event: PointerEvent) => {
    const element = (event.target as Element | null)?.closest?.<HTMLElement>('[data-tip]') ?? null;
    if (element === target) return;
    hide();
    if (!element || event.pointerType === 'touch') return;
    target = element;
    timer = window.setTimeout(() => show(element), kShowAfterMs);
  };
  window.addEventListener('pointerover', over, true);
  const hiders = ['pointerdown', 'keydown', 'scroll', 'blur'] as const;
  for (const name of hiders) window.addEventListener(name, hide, true);
  document.documentElement.addEventListener('pointerleave', hide);
  return () => {
    hide();
    window.removeEventListener('pointerover', over, true);
    for (const name of hiders) window.removeEventListener(name, hide, true);
    document.documentElement.removeEventListener('pointerleave', hide);
    tip.remove();
  };
}
