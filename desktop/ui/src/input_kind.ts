// Whether the keyboard or the pointer was used last, kept as the class "keys" on the page's root
// element; the style sheet draws the focus ring on whatever has the focus while it is set.
// Engines differ on focus that a script moves in answer to a key (the cell after Enter or
// Escape, the next cell after an arrow): Chromium shows it as :focus-visible when the last
// input was a key, WebKit never does once the pointer has focused anything, so a person at the
// keyboard lost sight of the focus after one click.
const kModifiers = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock']);

// Starts watching; returns what stops it.
export function trackInputKind(root: HTMLElement): () => void {
  // A class set again would make the engine match the page's styles again on every key typed.
  const keys = (event: KeyboardEvent) => {
    if (!kModifiers.has(event.key) && !root.classList.contains('keys')) root.classList.add('keys');
  };
  const pointer = () => {
    if (root.classList.contains('keys')) root.classList.remove('keys');
  };
  window.addEventListener('keydown', keys, true);
  window.addEventListener('pointerdown', pointer, true);
  return () => {
    window.removeEventListener('keydown', keys, true);
    window.removeEventListener('pointerdown', pointer, true);
  };
}
