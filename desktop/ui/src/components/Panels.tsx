// The header's update button and the settings dialog and setup wizard mounted below the main
// column. They read and change the shared state of state.ts (settings, engine, onboarded,
// updateStatus, settingsShown, wizardShown, download).
import { useEffect, useRef } from 'preact/hooks';
import { sizesText } from '../progress';
import * as state from '../state';
import { modelItem, shownLines, shownText, texts } from '../texts';

export function UpdateButton() {
  const status = state.updateStatus.value;
  if (status?.updateAvailable !== true || typeof status.url !== 'string') return null;
  const url = status.url;
  return (
    <button type="button" onClick={() => state.openUpdate(url)}>
      {texts.updateTo(String(status.latest ?? ''))}
    </button>
  );
}

// In a build that cannot download the recognition model: where its files go by hand.
export function ModelByHand({ model }: { model: state.ModelEntry }) {
  return (
    <div class="model-by-hand">
      <p>{shownText(texts.modelByHand(model.folder))}</p>
      <ul>{model.files.map((file) => <li key={file}><code>{file}</code></li>)}</ul>
      <p>{texts.modelByHandFound}</p>
    </div>
  );
}

// The one progress display of the model download: a bar and the sizes received and expected.
// Every place that shows the download shows this, fed by the same events.
export function DownloadProgress({ label }: { label: string }) {
  const download = state.download.value;
  const sizes = sizesText(download);
  return (
    <div class="download-progress">
      <div
        class="progress" role="progressbar" aria-label={label}
        aria-valuemin={0} aria-valuemax={100} aria-valuenow={download.percent}
      >
        <div style={{ width: `${download.percent}%` }} />
      </div>
      {sizes && <span class="sizes">{sizes}</span>}
    </div>
  );
}

// A <dialog> shown as a modal while `open`; Escape calls `onCancel` instead of closing it.
function useModal(open: boolean) {
  const dialog = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    if (open && dialog.current && !dialog.current.open) dialog.current.showModal();
  }, [open]);
  return dialog;
}

function McpPanel() {
  const mcp = state.mcpStatus.value;
  if (!mcp || typeof mcp.exe !== 'string') return <p class="hint mcp-state">{texts.mcpMissing}</p>;
  const line = mcp.claudeConfigured ? texts.claudeConnected : mcp.claudeInstalled ? texts.claudeInstalled : texts.claudeMissing;
  return (
    <div class="mcp">
      <div class="row">
        <span class="mcp-state">{line}</span>
        {mcp.claudeConfigured ? (
          <button type="button" onClick={() => void state.disconnectClaude()}>{texts.disconnect}</button>
        ) : (
          <button type="button" disabled={!mcp.claudeInstalled} onClick={() => void state.connectClaude()}>
            {texts.connect}
          </button>
        )}
      </div>
      <details>
        <summary>{texts.mcpConfigTitle}</summary>
        <pre class="snippet">{shownLines(mcp.snippet ?? '')}</pre>
        <button type="button" disabled={typeof mcp.snippet !== 'string'} onClick={() => void state.copyMcpConfig()}>
          {texts.copyConfig}
        </button>
      </details>
    </div>
  );
}

function ModelRow() {
  const engine = state.engine.value;
  const download = state.download.value;
  const installed = engine?.modelInstalled === true;
  const byHand = state.modelByHand();
  return (
    <div class="setting">
      <div class="row">
        <span>{texts.modelLabel}</span>
        <span class="model-state">
          <span>{installed ? texts.modelInstalled : texts.modelMissing}</span>
          {!installed && !download.running && !byHand && (
            <button type="button" onClick={() => void state.startModelDownload()}>{texts.modelDownload}</button>
          )}
          {download.running && <span class="percent">{texts.percent(download.percent)}</span>}
        </span>
      </div>
      {!installed && byHand && <ModelByHand model={byHand} />}
      {download.running && <DownloadProgress label={texts.modelLabel} />}
    </div>
  );
}

function SettingsDialog() {
  const dialog = useModal(true);
  // Opens with the focus on its first control that takes it; engines differ on where showModal
  // alone puts it.
  useEffect(() => {
    dialog.current?.querySelector<HTMLElement>('select:enabled, button:enabled, input:enabled')?.focus();
  }, []);
  const settings = state.settings.value ?? {};
  const engine = state.engine.value;
  const gpu = typeof settings.gpu === 'string' ? settings.gpu : 'auto';
  const error = state.settingsError.value;
  const message = state.mcpMessage.value;
  const analytics = state.analyticsSwitch(state.settings.value);
  return (
    <dialog
      ref={dialog}
      class="modal settings"
      aria-label={texts.settingsTitle}
      onCancel={(event) => {
        event.preventDefault();
        state.closeSettings();
      }}
      // The dialog's own box is covered by its content, so a click on the dialog itself is a
      // click on the dimmed area around it.
      onClick={(event) => event.target === event.currentTarget && state.closeSettings()}
    >
      <div class="dialog-body">
        <h2>{texts.settingsTitle}</h2>
        <div class="setting">
          <div class="row">
            <label for="setting-gpu">{texts.gpuLabel}</label>
            <select
              id="setting-gpu" value={gpu} disabled={engine?.gpuCapable === false}
              onChange={(event) => void state.changeSetting('gpu', (event.currentTarget as HTMLSelectElement).value)}
            >
              <option value="auto">{texts.gpuAuto}</option>
              <option value="off">{texts.gpuOff}</option>
            </select>
          </div>
        </div>
        <div class="setting">
          <button type="button" onClick={state.replayWizard}>{texts.replayWizard}</button>
        </div>
        <div class="setting">
          <div class="row">
            <label for="setting-updates">{texts.checkUpdatesLabel}</label>
            <input
              id="setting-updates" type="checkbox" checked={settings.checkUpdates !== false}
              onChange={(event) => void state.changeSetting('checkUpdates', (event.currentTarget as HTMLInputElement).checked)}
            />
          </div>
          <p class="hint">{texts.checkUpdatesHint}</p>
        </div>
        <div class="setting">
          <div class="row">
            <label for="setting-analytics">{texts.analyticsLabel}</label>
            <input
              id="setting-analytics" type="checkbox" checked={analytics.checked} disabled={analytics.locked}
              onChange={(event) => void state.changeSetting('analytics', (event.currentTarget as HTMLInputElement).checked)}
            />
          </div>
          {analytics.note && <p class="hint analytics-note">{analytics.note}</p>}
          <p class="hint">{texts.analyticsHint}</p>
        </div>
        {error && <p class="error settings-error" role="alert">{shownText(error)}</p>}
        <ModelRow />
        <div class="setting">
          <strong>{texts.mcpLabel}</strong>
          <p class="hint">{texts.mcpExplanation}</p>
        </div>
        <McpPanel />
        {message && <p class="mcp-message">{shownText(message)}</p>}
      </div>
      {/* Below the body, which scrolls on a short window: "Done" stays in sight. */}
      <div class="dialog-actions">
        <button type="button" class="primary" onClick={state.closeSettings}>{texts.done}</button>
      </div>
    </dialog>
  );
}

function Boxes({ boxes }: { boxes: readonly { title: string; text: string }[] }) {
  return (
    <div class="boxes">
      {boxes.map((box) => (
        <div class="box" key={box.title}>
          <strong>{box.title}</strong>
          <span>{box.text}</span>
        </div>
      ))}
    </div>
  );
}

function WizardCheck(
  { id, label, hint, checked, onChange, locked = false, note = '' }:
  { id: string; label: string; hint: string; checked: boolean; onChange: (on: boolean) => void; locked?: boolean; note?: string },
) {
  return (
    <div class="wizard-check">
      <input
        id={id} type="checkbox" checked={checked} disabled={locked}
        onChange={(event) => onChange((event.currentTarget as HTMLInputElement).checked)}
      />
      <label for={id}>
        <span>{label}</span>
        {note && <span class="hint analytics-note">{note}</span>}
        <span class="hint">{hint}</span>
      </label>
    </div>
  );
}

function WelcomeStep() {
  const settings = state.settings.value ?? {};
  const analytics = state.analyticsSwitch(state.settings.value);
  return (
    <>
      <h2>{texts.welcomeTitle}</h2>
      <p class="hint">{texts.welcomeLine}</p>
      <Boxes boxes={texts.welcomeBoxes} />
      <WizardCheck
        id="wizard-updates" label={texts.checkUpdatesLabel} hint={texts.wizardCheckUpdatesHint}
        checked={settings.checkUpdates !== false} onChange={(on) => state.changeWizardSetting('checkUpdates', on)}
      />
      <WizardCheck
        id="wizard-analytics" label={texts.wizardAnalyticsLabel} hint={texts.wizardAnalyticsHint}
        checked={analytics.checked} locked={analytics.locked} note={analytics.note}
        onChange={(on) => state.changeWizardSetting('analytics', on)}
      />
    </>
  );
}

function DownloadsStep() {
  const download = state.download.value;
  const installed = state.engine.value?.modelInstalled === true;
  const downloading = download.running;
  const stateLine = installed ? texts.itemInstalled : downloading ? texts.percent(download.percent) : texts.itemOffer(modelItem.size);
  const byHand = state.modelByHand();
  if (!installed && byHand) {
    return (
      <>
        <h2>{texts.downloadsTitle}</h2>
        <ModelByHand model={byHand} />
      </>
    );
  }
  return (
    <>
      <h2>{texts.downloadsTitle}</h2>
      <p class="hint">{texts.downloadsLine}</p>
      <div class="items one">
        <button
          type="button" class="item" data-item={modelItem.id}
          disabled={installed || downloading}
          onClick={() => void state.startModelDownload()}
        >
          <span class="item-title">
            <strong>{modelItem.title}</strong> <span class="tag">{texts.optionalTag}</span>
          </span>
          <span class="item-text">{modelItem.text}</span>
          <span class="item-state">{stateLine}</span>
        </button>
      </div>
      {downloading && (
        <div class="item-progress">
          <DownloadProgress label={modelItem.title} />
          <span>{modelItem.title} {texts.percent(download.percent)}</span>
          <button type="button" class="small" onClick={state.pauseDownload}>{texts.pause}</button>
        </div>
      )}
    </>
  );
}

function ReadyStep() {
  const download = state.download.value;
  return (
    <>
      <h2>{texts.readyTitle}</h2>
      <Boxes boxes={texts.readyBoxes} />
      {download.running && (
        <p class="hint still-downloading">{texts.stillDownloading(modelItem.title, texts.percent(download.percent))}</p>
      )}
    </>
  );
}

function Wizard() {
  const dialog = useModal(true);
  const primary = useRef<HTMLButtonElement>(null);
  // The primary button takes the focus, so Enter walks through setup, but the panel opens at its
  // top: on a short window, scrolling to that button would hide the steps and "Skip setup".
  useEffect(() => {
    primary.current?.focus({ preventScroll: true });
    if (dialog.current) dialog.current.scrollTop = 0;
  }, []);
  const step = state.wizardStep.value;
  const last = texts.wizardSteps.length - 1;
  // Each step starts at its top when the body scrolls (a short window). "Back" is gone on the
  // first step: the focus it had goes to the primary button.
  const body = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (body.current) body.current.scrollTop = 0;
    if (!dialog.current?.contains(document.activeElement)) primary.current?.focus({ preventScroll: true });
  }, [step]);
  // Setup ends by taking the panel away, which would leave the focus nowhere: it goes to the drop
  // zone, the way in for documents.
  useEffect(() => {
    const panel = dialog.current;
    return () => {
      panel?.close();
      if (!document.activeElement || document.activeElement === document.body || panel?.contains(document.activeElement)) {
        document.querySelector<HTMLElement>('.dropzone')?.focus({ preventScroll: true });
      }
    };
  }, []);
  return (
    <dialog
      ref={dialog}
      class="modal wizard"
      aria-label={texts.wizardLabel}
      // Setup ends only by its own buttons.
      onCancel={(event) => event.preventDefault()}
    >
      <div class="wizard-head">
        <ol class="chips">
          {texts.wizardSteps.map((name, index) => (
            <li
              key={name} class={index === step ? 'chip current' : index < step ? 'chip done' : 'chip'}
              aria-current={index === step ? 'step' : undefined}
            >
              {name}
            </li>
          ))}
        </ol>
        <button type="button" class="link" onClick={() => void state.finishSetup()}>{texts.skipSetup}</button>
      </div>
      <div class="wizard-body" ref={body} data-step={texts.wizardSteps[step]}>
        {step === 0 && <WelcomeStep />}
        {step === 1 && <DownloadsStep />}
        {step === 2 && <ReadyStep />}
      </div>
      {/* The primary button holds the focus from step to step, so Enter walks through setup. */}
      <div class="wizard-actions">
        {step > 0 ? <button key="back" type="button" onClick={state.wizardBack}>{texts.back}</button> : <span key="back" />}
        {step < last ? (
          <button key="primary" ref={primary} type="button" class="primary" onClick={state.wizardContinue}>{texts.continue}</button>
        ) : (
          <button key="primary" ref={primary} type="button" class="primary" onClick={() => void state.finishSetup()}>{texts.openApp}</button>
        )}
      </div>
    </dialog>
  );
}

export function SettingsPanels() {
  return (
    <>
      {state.settingsShown.value && <SettingsDialog />}
      {state.wizardShown.value && <Wizard />}
    </>
  );
}
