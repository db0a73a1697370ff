import { useEffect } from 'preact/hooks';
import * as state from '../state';
import { texts } from '../texts';

// The page sees drags of files over the window but not their paths: the shell sends those as
// "shell:drop". The page still has to refuse the drop, or the web view would open the file.
function useWindowDrag() {
  useEffect(() => {
    const over = (event: DragEvent) => {
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
      state.dragOver.value = true;
    };
    const away = (event: DragEvent) => {
      event.preventDefault();
      state.dragOver.value = false;
    };
    window.addEventListener('dragover', over);
    window.addEventListener('dragenter', away);
    window.addEventListener('dragleave', away);
    window.addEventListener('drop', away);
    return () => {
      window.removeEventListener('dragover', over);
      window.removeEventListener('dragenter', away);
      window.removeEventListener('dragleave', away);
      window.removeEventListener('drop', away);
    };
  }, []);
}

export function DropZone() {
  useWindowDrag();
  return (
    <div
      class={'dropzone' + (state.dragOver.value ? ' over' : '')}
      role="button"
      tabIndex={0}
      onClick={() => void state.browseDocuments()}
      onKeyDown={(event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          void state.browseDocuments();
        }
      }}
    >
      <span class="dropzone-icon" aria-hidden="true">{texts.dropIcon}</span>
      <span>
        <strong>{texts.dropTitle}</strong>
        <br />
        {texts.dropHint}
      </span>
    </div>
  );
}
