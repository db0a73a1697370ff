import { useEffect } from 'preact/hooks';
import { isFinished } from '../cards';
import { trackInputKind } from '../input_kind';
import { trackTips } from '../tooltip';
import * as state from '../state';
import { shownText, texts } from '../texts';
import { DropZone } from './DropZone';
import { ExcludeDialog } from './ExcludeDialog';
import { JobCard } from './JobCard';
import { ModelCard } from './ModelCard';
import { QuestionDialog } from './Question';
import { SettingsPanels, UpdateButton } from './Panels';

function HowTo() {
  return (
    <section class="howto" aria-label={texts.howToLabel}>
      <ol>
        {texts.howTo.map((step) => (
          <li key={step.title}>
            <strong>{step.title}</strong>
            <span>{step.text}</span>
          </li>
        ))}
      </ol>
      <button type="button" class="primary" onClick={() => void state.trySample()}>
        {texts.trySample}
      </button>
    </section>
  );
}

function Footer() {
  const engine = state.engine.value;
  if (!engine) return null;
  return <footer class="footer">{shownText(texts.footer(engine.engineDir, engine.modelInstalled, engine.gpuRequested))}</footer>;
}

export function App() {
  useEffect(() => state.start(), []);
  useEffect(() => trackInputKind(document.documentElement), []);
  useEffect(() => trackTips(document.body), []);
  const cards = state.cards.value;
  return (
    <>
      <header class="bar">
        <h1>{texts.title}</h1>
        <div class="bar-actions">
          <UpdateButton />
          <button
            type="button" class="icon" data-tip={texts.settingsTip} aria-label={texts.settingsTip}
            onClick={() => void state.openSettings()}
          >
            {texts.settings}
          </button>
        </div>
      </header>
      <main class="column">
        <DropZone />
        {cards.length === 0 && <HowTo />}
        {state.modelRequired.value && <ModelCard />}
        {cards.some(isFinished) && (
          <div class="toolbar">
            <button type="button" onClick={state.clearFinished}>{texts.clearFinished}</button>
          </div>
        )}
        {[...cards].reverse().map((card) => <JobCard key={card.id} card={card} />)}
      </main>
      <ExcludeDialog />
      <SettingsPanels />
      <QuestionDialog />
      <Footer />
    </>
  );
}
