// The question asked before edits are lost (clearing cards, closing the window): its text, and
// "Cancel" beside the button that goes ahead. "Cancel" has the focus, and Escape answers it; the
// focus then goes back where it was.
import { useEffect, useRef } from 'preact/hooks';
import * as state from '../state';
import { texts } from '../texts';

export function QuestionDialog() {
  const asked = state.question.value;
  const dialog = useRef<HTMLDialogElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!asked || !dialog.current) return;
    // The control that asked (a cell's input that leaving entered and closed: its cell) gets the
    // keyboard back once the question is answered and gone.
    const opener = document.activeElement instanceof HTMLElement && document.activeElement !== document.body
      ? document.activeElement : null;
    const cell = opener?.closest<HTMLElement>('td[data-cell]') ?? null;
    if (!dialog.current.open) dialog.current.showModal();
    cancel.current?.focus();
    return () => {
      const back = opener?.isConnected ? opener : cell?.isConnected ? cell : null;
      back?.focus({ preventScroll: true });
    };
  }, [asked]);
  if (!asked) return null;
  return (
    <dialog
      ref={dialog}
      class="modal question"
      role="alertdialog"
      aria-label={asked.text}
      onCancel={(event) => {
        event.preventDefault();
        state.answerQuestion(false);
      }}
    >
      <p>{asked.text}</p>
      <div class="dialog-actions">
        <button ref={cancel} type="button" onClick={() => state.answerQuestion(false)}>{texts.cancel}</button>
        <button type="button" class="primary" onClick={() => state.answerQuestion(true)}>{asked.confirm}</button>
      </div>
    </dialog>
  );
}
