import { memo } from 'preact/compat';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { type Card, activeStatement, cardTitle, pagesDone, stageLine } from '../cards';
import { accountTitles, banner, shownWarnings } from '../statement';
import * as state from '../state';
import { exportFormats, shownText, texts } from '../texts';
import { useFirstPageReady } from './ExcludeDialog';
import { ModelByHand } from './Panels';
import { Table } from './Table';

// A queued card shows a still, empty bar; a card being read shows the share of its pages done,
// or a moving bar while the count of pages is not known yet.
function Progress({ card }: { card: Card }) {
  if (card.stage === 'done' || card.stage === 'failed') return null;
  const queued = card.stage === 'queued';
  const known = card.pages > 0;
  const done = pagesDone(card);
  return (
    <div
      class={'progress' + (known || queued ? '' : ' indeterminate')}
      role="progressbar"
      aria-label={stageLine(card)}
      aria-valuemin={0}
      aria-valuemax={known ? card.pages : undefined}
      aria-valuenow={known ? done : queued ? 0 : undefined}
    >
      <div style={known || queued ? { width: `${(done / Math.max(1, card.pages)) * 100}%` } : undefined} />
    </div>
  );
}

function SaveControls({ card }: { card: Card }) {
  return (
    <div class="save">
      <select
        aria-label={texts.formatLabel} value={card.fmt}
        onChange={(event) => state.chooseFormat(card.id, event.currentTarget.value)}
      >
        {exportFormats.map((format) => (
          <option key={format.id} value={format.id}>{format.label}</option>
        ))}
      </select>
      <button type="button" class="primary" onClick={() => void state.saveCard(card.id)}>{texts.save}</button>
    </div>
  );
}

function Tabs({ card }: { card: Card }) {
  if (card.accounts.length < 2) return null;
  const titles = accountTitles(card.accounts);
  return (
    <div class="tabs" role="tablist">
      {card.accounts.map((account, index) => (
        <button
          key={index} type="button" role="tab" aria-selected={index === card.active}
          class={index === card.active ? 'tab active' : 'tab'}
          // A tab click enters the text of an open cell of the card, as leaving the cell does, or
          // stays on the cell when its text is refused: the press leaves the focus in the input
          // until the click has decided.
          onMouseDown={(event) => event.preventDefault()}
          onClick={(event) => {
            if (state.chooseAccount(card.id, index)) event.currentTarget.focus();
          }}
        >
          <bdi>{shownText(titles[index])}</bdi>{texts.tabCount(account.statement?.transactions.length ?? 0)}
        </button>
      ))}
    </div>
  );
}

// Why the card failed. A document that needs the recognition model, in a build that cannot
// download it, is told where its files go, in the words of the model card.
function CardError({ card }: { card: Card }) {
  const byHand = card.modelRequired ? state.modelByHand() : null;
  if (byHand) {
    return (
      <div class="error" role="alert">
        <p>{texts.scannedPages}</p>
        <ModelByHand model={byHand} />
      </div>
    );
  }
  return card.error ? <p class="error" role="alert">{shownText(card.error)}</p> : null;
}

const kShadowPieces = ['left', 'right', 'top', 'bottom'];

// The card's shadow (see .pieced-shadow in the style sheet).
function CardShadow() {
  return (
    <div class="card-shadow" aria-hidden="true">
      {kShadowPieces.map((piece) => <span key={piece} class={piece} />)}
    </div>
  );
}

// Scrolls the window so the card's top shows below the page's bar, unless it already shows.
function bringIntoView(section: HTMLElement) {
  const bar = Math.max(0, document.querySelector('.bar')?.getBoundingClientRect().bottom ?? 0);
  const { top } = section.getBoundingClientRect();
  const room = parseFloat(getComputedStyle(section).marginTop) || 0;
  if (top < bar || top > document.documentElement.clientHeight - 2 * bar) window.scrollBy(0, top - bar - room);
}

// Drawn again only when its own card changed (or when a re-run's card is to be brought into view).
export const JobCard = memo(function JobCard({ card }: { card: Card }) {
  const statement = activeStatement(card);
  const verdict = statement && banner(statement);
  const excludable = card.previews.length > 0 && card.path !== '';
  useFirstPageReady(card.previews, excludable);
  const section = useRef<HTMLElement>(null);
  const reveal = state.revealCard.value === card.id;
  useLayoutEffect(() => {
    if (!reveal || !section.current) return;
    bringIntoView(section.current);
    state.cardRevealed();
  }, [reveal]);
  const title = shownText(cardTitle(card));
  return (
    <section
      ref={section} class={'card pieced-shadow stage-' + card.stage.replace(/\s+/g, '-')} data-job={card.id} aria-label={title}
    >
      <div class="card-head">
        <div class="card-title">
          <strong class="card-name" data-tip={shownText(card.path) || undefined}>{title}</strong>
          <span class="stage">{stageLine(card)}</span>
        </div>
        <div class="card-actions">
          {excludable && (
            <button type="button" class="exclude-areas" data-tip={texts.excludeAreasTip} onClick={() => state.openExclude(card.id)}>
              {texts.excludeAreas}
            </button>
          )}
          {statement && <SaveControls card={card} />}
        </div>
      </div>
      <Progress card={card} />
      <CardError card={card} />
      <Tabs card={card} />
      {verdict && <p class={'banner ' + verdict.kind} role="status">{verdict.text}</p>}
      {statement && shownWarnings(statement).map((warning, index) => <p key={index} class="banner warn">{shownText(warning)}</p>)}
      {statement && <Table id={card.id} statement={statement} />}
      <CardShadow />
    </section>
  );
});
