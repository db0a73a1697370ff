// The page's state, in one place, and the named actions that change it. Components read the
// signals and call the actions; only the actions talk to the bridge.
import { signal } from '@preact/signals';
import type { Area } from './areas';
import { alert, assetUrl, closeWindow, copyToClipboard, invoke, listen, onCloseRequest, onDrop, openDialog, saveDialog } from './bridge';
import * as cardList from './cards';
import type { Card } from './cards';
import type { Json } from './json';
import { type DownloadState, applyProgress, idleDownload } from './progress';
import { type EditField, cellText, editProblem, exportFileName, sameValue } from './statement';
import { documentExtensions, texts } from './texts';

export type Settings = { [key: string]: Json };
export interface EngineStatus {
  engineDir: string;
  model: string;
  modelInstalled: boolean;
  gpuCapable: boolean;
  gpuRequested: boolean;
}
// The open cell. Its input keeps what is typed; `text` is what it opened with, or what was
// typed when a commit was refused, with `problem` saying why.
export interface EditState {
  id: number;
  row: number;
  field: EditField;
  text: string;
  problem?: string;
}

export const cards = signal<Card[]>([]);
export const editing = signal<EditState | null>(null);
// What the open cell's input holds now (null: what it opened with), kept as it is typed without
// drawing anything, so that what was typed and not yet entered is never lost unasked.
let typedText: string | null = null;
// Asks the open cell's input to take the focus back (a save or a tab switch it stopped).
export const refocusEdit = signal(0);
export const dragOver = signal(false);
export const excludeTarget = signal<number | null>(null);
// The card of a re-run, to be brought into view once it is on the page.
export const revealCard = signal<number | null>(null);
// A question asked before edits are lost: its text, the label of the button that goes ahead,
// and what going ahead does. The other answer is "Cancel".
export interface Question {
  text: string;
  confirm: string;
  proceed: () => void;
}
export const question = signal<Question | null>(null);

// The models list (list_models): whether this build can download the recognition model, and
// otherwise where its files go by hand.
export interface ModelEntry {
  variant: string;
  installed: boolean;
  downloadable: boolean;
  folder: string;
  files: string[];
}

// Read at start-up; the settings dialog, the wizard and the update button build on these.
export const engine = signal<EngineStatus | null>(null);
export const models = signal<ModelEntry[] | null>(null);
export const settings = signal<Settings | null>(null);
export const onboarded = signal<boolean | null>(null);
export const updateStatus = signal<{ [key: string]: Json } | null>(null);
export const settingsShown = signal(false);
export const wizardShown = signal(false);
export const modelRequired = signal(false);
export const download = signal<DownloadState>(idleDownload);
// The settings dialog's own state: what mcp_info answered (null when it failed), the line under
// the MCP panel (kept across openings), and why the last change did not take.
export interface McpStatus {
  exe: string | null;
  claudeInstalled: boolean;
  claudeConfigured: boolean;
  snippet: string | null;
}
export const mcpStatus = signal<McpStatus | null>(null);
export const mcpMessage = signal('');
export const settingsError = signal('');
export const wizardStep = signal(0);

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

// The one way to start extractions (documents picked, dropped, the sample, a re-run).
export async function queueDocuments(paths: string[], masks: Area[] = []): Promise<void> {
  if (paths.length === 0) return;
  try {
    const answer = await invoke('extract_files', { paths, masks: masks.length ? masks : null });
    cards.value = cardList.addQueued(cards.value, answer, masks.length ? 'rerun' : 'first');
  } catch (error) {
    alert(message(error));
  }
}

export async function browseDocuments(): Promise<void> {
  try {
    const paths = await openDialog(true, [{ name: texts.documentsFilter, extensions: documentExtensions }]);
    await queueDocuments(paths);
  } catch (error) {
    alert(message(error));
  }
}

export async function trySample(): Promise<void> {
  try {
    const path = await invoke('sample_path');
    await queueDocuments([String(path)]);
  } catch (error) {
    alert(message(error));
  }
}

export function showModelRequired() {
  modelRequired.value = true;
}

// The card whose open cell holds a text that was typed and not entered (or was refused) and
// would change the cell; null when there is none.
function typedNotEntered(): number | null {
  const edit = editing.value;
  if (!edit) return null;
  const card = cards.value.find((c) => c.id === edit.id);
  const transaction = card && cardList.activeStatement(card)?.transactions[edit.row];
  if (!transaction) return null;
  return sameValue(transaction, edit.field, typedText ?? edit.text) ? null : edit.id;
}

// Cards that would lose something: edits not saved since, or a typed text not entered.
const losingEdits = (card: cardList.Card) => cardList.hasUnsavedEdits(card) || typedNotEntered() === card.id;

// The text typed into the open cell so far.
export function typing(text: string) {
  typedText = text;
}

// Finished cards go; when some of them hold edits not saved since, the page asks first.
export function clearFinished() {
  const clear = () => (cards.value = cardList.clearFinished(cards.value));
  const losing = cards.value.filter((card) => cardList.isFinished(card) && losingEdits(card)).length;
  if (losing === 0) clear();
  else question.value = { text: texts.clearQuestion(losing), confirm: texts.clear, proceed: clear };
}

// The window is about to close: true when the page keeps it open to ask first, because cards
// hold edits not saved since; "Close" then closes it.
export function closeRequested(): boolean {
  const losing = cards.value.filter(losingEdits).length;
  if (losing === 0) return false;
  const close = () => closeWindow().catch((error) => alert(message(error)));
  question.value = { text: texts.closeQuestion(losing), confirm: texts.close, proceed: close };
  return true;
}

export function answerQuestion(proceed: boolean) {
  const asked = question.value;
  question.value = null;
  if (proceed) asked?.proceed();
}

// An open cell of the card is entered first, as leaving it does; when its text is refused the
// tab stays, the cell keeps the focus, and this returns false.
export function chooseAccount(id: number, active: number): boolean {
  const edit = editing.value;
  if (edit?.id === id && !commitEdit(typedText ?? edit.text)) {
    refocusEdit.value++;
    return false;
  }
  cards.value = cardList.chooseAccount(cards.value, id, active);
  return true;
}

export function chooseFormat(id: number, fmt: string) {
  cards.value = cardList.chooseFormat(cards.value, id, fmt);
}

// "✕" collapses its row and the rows below move up under the pointer, so the second click of a
// double click would land on the next row's tool. A click on a row tool of a moved row (the
// removed one's place or below, same card) within this time after the removal does nothing.
// Times are those of the clicks (performance.now() time: event time stamps).
export const kMovedRowGuardMs = 500;
let lastRemoval: { id: number; row: number; at: number } | null = null;

const movedRecently = (id: number, row: number, at: number) =>
  lastRemoval !== null && lastRemoval.id === id && row >= lastRemoval.row && at - lastRemoval.at < kMovedRowGuardMs;

export function flipRow(id: number, row: number, at = performance.now()) {
  if (movedRecently(id, row, at)) return;
  cards.value = cardList.flipRow(cards.value, id, row);
}

// Returns whether the row went.
export function removeRow(id: number, row: number, at = performance.now()): boolean {
  if (movedRecently(id, row, at)) return false;
  editing.value = null;
  cards.value = cardList.removeTransaction(cards.value, id, row);
  lastRemoval = { id, row, at };
  return true;
}

export function startEdit(id: number, row: number, field: EditField) {
  const card = cards.value.find((c) => c.id === id);
  const transaction = card && cardList.activeStatement(card)?.transactions[row];
  if (!transaction) return;
  typedText = null;
  editing.value = { id, row, field, text: cellText(transaction, field) };
}

// Leaving the input or pressing Enter: takes the typed text. A text that means what the cell
// holds (the same amount in another form, blanks around it aside) changes nothing: the row, its
// flag and the card stay as they were. A text that cannot be taken and must be explained (a date
// that is not a date, an amount that is not an amount, an emptied cell) keeps the cell open with
// the reason, and nothing is marked edited. Returns whether the cell closed.
export function commitEdit(typed: string): boolean {
  const edit = editing.value;
  if (!edit) return true;
  const card = cards.value.find((c) => c.id === edit.id);
  const transaction = card && cardList.activeStatement(card)?.transactions[edit.row];
  if (!transaction || sameValue(transaction, edit.field, typed)) {
    editing.value = null;
    return true;
  }
  const problem = editProblem(edit.field, typed);
  if (problem) {
    if (edit.problem !== problem || edit.text !== typed) editing.value = { ...edit, text: typed, problem };
    return false;
  }
  editing.value = null;
  cards.value = cardList.commitCell(cards.value, edit.id, edit.row, edit.field, typed);
  return true;
}

export function cancelEdit() {
  editing.value = null;
}

// Saves the active account's rows as they are when the file is written, with the text of a cell
// of the card still open entered first. A cell whose text is refused is not saved over: the page
// says so and gives the cell the focus back, where Escape or a correction answers it.
export async function saveCard(id: number): Promise<void> {
  const card = cards.value.find((c) => c.id === id);
  if (!card || !cardList.activeStatement(card)) return;
  const edit = editing.value;
  if (edit?.id === id && !commitEdit(typedText ?? edit.text)) {
    alert(texts.refusedCellOpen);
    refocusEdit.value++;
    return;
  }
  const { path: defaultPath, format } = exportFileName(card.name, card.accounts, card.active, card.fmt, card.path);
  try {
    const path = await saveDialog(defaultPath, [{ name: format.label, extensions: [format.extension] }]);
    if (path === null) return;
    const statement = cards.value.find((c) => c.id === id)?.accounts[card.active]?.statement;
    if (!statement) return;
    await invoke('export_statement', { path, format: format.id, statement });
    cards.value = cardList.markSaved(cards.value, id, statement);
  } catch (error) {
    alert(message(error));
  }
}

export function openExclude(id: number) {
  excludeTarget.value = id;
}

export function closeExclude() {
  excludeTarget.value = null;
}

export async function queueRerun(id: number, areas: Area[]): Promise<void> {
  const card = cards.value.find((c) => c.id === id);
  closeExclude();
  if (!card?.path) return;
  const known = new Set(cards.value.map((c) => c.id));
  await queueDocuments([card.path], areas);
  // The new card lands at the top of the list, which may be out of view above the first one.
  revealCard.value = cards.value.find((c) => c.rerun && !known.has(c.id))?.id ?? null;
}

export function cardRevealed() {
  revealCard.value = null;
}

export const previewUrl = (file: string) => assetUrl(file);

export async function startModelDownload(): Promise<void> {
  download.value = { ...idleDownload, running: true };
  try {
    await invoke('download_model', { variant: 'f16' });
  } catch (error) {
    alert(message(error));
    download.value = { ...download.value, running: false };
  }
}

// "Pause": the program keeps the part file, and "model:error" ("download cancelled") follows.
export function pauseDownload() {
  invoke('cancel_download').catch(() => {});
}

// How the statistics switch shows what is in force: ticked only when statistics are on; fixed
// off, with the reason, when an administrator's policy value or a no_analytics.txt holds them
// off; with a note when a switch-off could not be saved (it holds for this session only).
export function analyticsSwitch(copy: Settings | null): { checked: boolean; locked: boolean; note: string } {
  const offBy = copy?.analyticsOffBy;
  if (offBy === 'administrator') return { checked: false, locked: true, note: texts.analyticsOffByAdministrator };
  if (offBy === 'no_analytics.txt') return { checked: false, locked: true, note: texts.analyticsOffByMarker };
  const checked = copy?.analytics !== false;
  return { checked, locked: false, note: !checked && offBy === 'unsaved' ? texts.analyticsOffUnsaved : '' };
}

// The UI's copy of what get_settings answered: "checkUpdates" and "analytics" that are absent
// or null mean on.
export function withDefaults(read: Json): Settings {
  const fields = (read !== null && typeof read === 'object' && !Array.isArray(read) ? read : {}) as Settings;
  return { ...fields, checkUpdates: fields.checkUpdates ?? true, analytics: fields.analytics ?? true };
}

// Saves run one after another, each with the settings as they were when it was asked for, so
// two quick changes reach the program in order.
let saving: Promise<void> = Promise.resolve();
let savesQueued = 0;
type SettingKey = 'gpu' | 'checkUpdates' | 'analytics';

// Every change made in the dialog or the wizard, counted: an answer of get_settings asked for
// before the latest change is older than it.
let settingsChanges = 0;

// Reads what is in force into the copy (another window may have changed it). An answer that
// arrives after the user changed a setting is not shown: it would turn the box just clicked
// back until that change's own save reads again.
async function rereadSettings(): Promise<void> {
  const asked = settingsChanges;
  try {
    const read = withDefaults(await invoke('get_settings'));
    if (asked === settingsChanges) settings.value = read;
  } catch {
    // the copy stays as it was
  }
}

async function save(copy: Settings, changed: SettingKey[], reportFailure: boolean): Promise<void> {
  try {
    // Only the settings changed here are saved: another window may have saved the others since
    // this copy was read, and its choice (statistics off) must not be undone by a stale copy.
    await invoke('set_settings', { settings: copy, changed });
  } catch (error) {
    if (reportFailure) settingsError.value = texts.settingsNotSaved(message(error));
  }
  // The dialog shows what is in force, not a change that did not take nor a stale copy; a
  // change asked for meanwhile is shown until its own save ends.
  if (--savesQueued === 0) await rereadSettings();
  await refreshEngine();
}

// Saves the settings named in `changed` from the copy, then asks for the engine status (a
// changed graphics-card choice changes the engine).
export function saveSettings(changed: SettingKey[], reportFailure = true): Promise<void> {
  const copy = settings.value;
  if (!copy) return saving;
  ++savesQueued;
  saving = saving.then(() => save(copy, changed, reportFailure));
  return saving;
}

// A change in the settings dialog: stored in the copy and saved at once.
export function changeSetting(key: SettingKey, value: Json): Promise<void> {
  settingsError.value = '';
  ++settingsChanges;
  settings.value = { ...(settings.value ?? {}), [key]: value };
  return saveSettings([key]);
}

// A check box of the wizard: only the copy; finishing setup saves it.
export function changeWizardSetting(key: 'checkUpdates' | 'analytics', value: boolean) {
  ++settingsChanges;
  settings.value = { ...(settings.value ?? {}), [key]: value };
}

async function refreshMcp() {
  try {
    mcpStatus.value = (await invoke('mcp_info')) as unknown as McpStatus;
  } catch {
    mcpStatus.value = null;
  }
}

export async function openSettings(): Promise<void> {
  settingsError.value = '';
  settingsShown.value = true;
  invoke('settings_opened').catch(() => {});
  await Promise.all([rereadSettings(), refreshMcp()]);
}

export function closeSettings() {
  settingsShown.value = false;
}

export function replayWizard() {
  settingsShown.value = false;
  wizardStep.value = 0;
  wizardShown.value = true;
  void rereadSettings();
}

export async function connectClaude(): Promise<void> {
  mcpMessage.value = '';
  let outcome: string;
  try {
    await invoke('mcp_add_claude');
    outcome = texts.mcpAdded;
  } catch (error) {
    outcome = message(error);
  }
  await refreshMcp();
  mcpMessage.value = outcome;
}

export async function disconnectClaude(): Promise<void> {
  mcpMessage.value = '';
  let outcome = '';
  try {
    await invoke('mcp_remove_claude');
  } catch (error) {
    outcome = message(error);
  }
  await refreshMcp();
  mcpMessage.value = outcome;
}

export async function copyMcpConfig(): Promise<void> {
  const snippet = mcpStatus.value?.snippet;
  if (typeof snippet !== 'string') return;
  try {
    await copyToClipboard(snippet);
    mcpMessage.value = texts.copied;
  } catch {
    mcpMessage.value = texts.copyFailed;
  }
}

export function wizardBack() {
  wizardStep.value = Math.max(0, wizardStep.value - 1);
}

export function wizardContinue() {
  wizardStep.value = Math.min(texts.wizardSteps.length - 1, wizardStep.value + 1);
}

// "Skip setup" and "Open Corvalent Varnel": the wizard goes for this run whatever the program
// answers; the marker and the settings (with the wizard's check boxes) are saved.
// The wizard's two check boxes are the user's choice, made in view of both: both are saved. The
// settings go first: marking the set-up done tells the program that the statistics choice was
// made, and what it held back until then leaves only if that choice is on.
export async function finishSetup(): Promise<void> {
  wizardShown.value = false;
  onboarded.value = true;
  await saveSettings(['checkUpdates', 'analytics'], false);
  await invoke('set_onboarded', { on: true }).catch(() => {});
}

export function openUpdate(url: string) {
  invoke('open_update_url', { url }).catch(() => {});
}

// The model that cannot be downloaded in this build (it has no model server), with the folder
// and the files to put there by hand; null when the download is offered.
export function modelByHand(): ModelEntry | null {
  const model = models.value?.[0];
  return model && model.downloadable === false ? model : null;
}

async function refreshEngine() {
  try {
    engine.value = (await invoke('get_engine')) as unknown as EngineStatus;
  } catch {
    // the footer keeps the status it had
  }
}


// Start-up: engine status, settings, the onboarding marker, then the update check. A failure of
// one of the first three ends the sequence; the update check's failure is ignored.
async function startUp() {
  try {
    engine.value = (await invoke('get_engine')) as unknown as EngineStatus;
    // Without the list the download is offered, as it always was.
    models.value = ((await invoke('list_models').catch(() => null)) as unknown as ModelEntry[] | null);
    settings.value = withDefaults(await invoke('get_settings'));
    onboarded.value = (await invoke('onboarded')) === true;
    if (!onboarded.value && engine.value) wizardShown.value = true;
  } catch {
    return;
  }
  if (settings.value?.checkUpdates === false) return;
  try {
    updateStatus.value = (await invoke('check_updates')) as { [key: string]: Json };
  } catch {
    // no update button
  }
}

// Registers the event listeners and runs the start-up; returns what tears the listeners down.
export function start(): () => void {
  const stops = [
    listen('job:status', (p) => (cards.value = cardList.applyStatus(cards.value, p))),
    listen('job:result', (p) => (cards.value = cardList.applyResult(cards.value, p))),
    listen('job:error', (p) => {
      const next = cardList.applyError(cards.value, p);
      cards.value = next.cards;
      if (next.modelRequired) showModelRequired();
    }),
    listen('model:progress', (p) => (download.value = applyProgress(p))),
    listen('model:done', () => {
      download.value = { ...download.value, running: false, percent: 100 };
      modelRequired.value = false;
      void refreshEngine();
    }),
    listen('model:error', (p) => {
      download.value = { ...download.value, running: false };
      alert(String((p as { message?: unknown })?.message ?? ''));
    }),
    onDrop((paths) => {
      dragOver.value = false;
      void queueDocuments(paths);
    }),
    onCloseRequest(closeRequested),
  ];
  void startUp();
  return () => stops.forEach((stop) => stop());
}
