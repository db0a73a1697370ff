import * as state from '../state';
import { texts } from '../texts';
import { DownloadProgress, ModelByHand } from './Panels';

// Shown while a document waits for the recognition model; it goes when the download is done.
export function ModelCard() {
  const { running, percent } = state.download.value;
  const byHand = state.modelByHand();
  return (
    <section class="card model-card" aria-label={texts.modelCardTitle}>
      <h2>{texts.modelCardTitle}</h2>
      {byHand ? (
        <ModelByHand model={byHand} />
      ) : running ? (
        <div class="download">
          <span>{texts.modelDownloading(percent)}</span>
          <DownloadProgress label={texts.modelCardTitle} />
        </div>
      ) : (
        <button type="button" class="primary" onClick={() => void state.startModelDownload()}>
          {texts.modelDownload}
        </button>
      )}
    </section>
  );
}
