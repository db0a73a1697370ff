// The page's state, in one place, and the named actions that change it. Components read the
// signals and call the actions; only the actions talk to the bridge.
import { signal } from '@preact/signals';
import type { Area } from './areas';
import { alert, assetUrl, invoke, listen, onDrop, openDialog, saveDialog } from './bridge';
import * as cardList from './cards';
import type { Card } from './cards';
import type { Json } from './json';
import { type EditField, cellText, exportFileName } from './statement';
import { documentExtensions, texts } from './texts';

export type Settings = { [key: string]: Json };
export interface EngineStatus {
  engineDir: string;
  model: string;
  modelInstalled: boolean;
  gpuCapable: boolean;
  gpuRequested: boolean;
}
export interface EditState {
  id: number;
  row: number;
  field: EditField;
  text: string;
}

export const cards = signal<Card[]>([]);
export const editing = signal<EditState | null>(null);
export const dragOver = signal(false);
export const excludeTarget = signal<number | null>(null);

// Read at start-up; the settings dialog, the wizard and the update button build on these.
export const engine = signal<EngineStatus | null>(null);
export const settings = signal<Settings | null>(null);
export const onboarded = signal<boolean | null>(null);
export const updateStatus = signal<{ [key: string]: Json } | null>(null);
export const settingsShown = signal(false);
export const wizardShown = signal(false);
export const modelRequired = signal(false);
export const download = signal({ running: false, percent: 0 });

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

// The one way to start extractions (documents picked, dropped, the sample, a re-run).
export async function queueDocuments(paths: string[], masks: Area[] = []): Promise<void> {
  if (paths.length === 0) return;
  try {
    const answer = await invoke('extract_files', { paths, masks: masks.length ? masks : null });
    cards.value = cardList.addQueued(cards.value, answer);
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

export function clearFinished() {
  cards.value = cardList.clearFinished(cards.value);
}

export function chooseAccount(id: number, active: number) {
  editing.value = null;  // an open edit on the old tab is dropped, not saved
  cards.value = cardList.chooseAccount(cards.value, id, active);
}

export function chooseFormat(id: number, fmt: string) {
  cards.value = cardList.chooseFormat(cards.value, id, fmt);
}

export function flipRow(id: number, row: number) {
  cards.value = cardList.flipRow(cards.value, id, row);
}

export function removeRow(id: number, row: number) {
  editing.value = null;
  cards.value = cardList.removeTransaction(cards.value, id, row);
}

export function startEdit(id: number, row: number, field: EditField) {
  const card = cards.value.find((c) => c.id === id);
  const transaction = card && cardList.activeStatement(card)?.transactions[row];
  if (transaction) editing.value = { id, row, field, text: cellText(transaction, field) };
}

export function typeInEdit(text: string) {
  if (editing.value) editing.value = { ...editing.value, text };
}

export function commitEdit() {
  const edit = editing.value;
  if (!edit) return;
  editing.value = null;
  cards.value = cardList.commitCell(cards.value, edit.id, edit.row, edit.field, edit.text);
}

export function cancelEdit() {
  editing.value = null;
}

export async function saveCard(id: number): Promise<void> {
  const card = cards.value.find((c) => c.id === id);
  const statement = card && cardList.activeStatement(card);
  if (!card || !statement) return;
  const { path: defaultPath, format } = exportFileName(card.name, card.accounts, card.active, card.fmt);
  try {
    const path = await saveDialog(defaultPath, [{ name: format.label, extensions: [format.extension] }]);
    if (path === null) return;
    await invoke('export_statement', { path, format: format.id, statement });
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
  if (card?.path) await queueDocuments([card.path], areas);
}

export const previewUrl = (file: string) => assetUrl(file);

export async function startModelDownload(): Promise<void> {
  download.value = { running: true, percent: 0 };
  try {
    await invoke('download_model', { variant: 'f16' });
  } catch (error) {
    alert(message(error));
    download.value = { running: false, percent: download.value.percent };
  }
}

async function refreshEngine() {
  try {
    engine.value = (await invoke('get_engine')) as unknown as EngineStatus;
  } catch {
    // the footer keeps the status it had
  }
}

function onModelProgress(payload: Json) {
  const { received, total } = (payload ?? {}) as { received?: number; total?: number };
  const share = Number(received ?? 0) / Math.max(1, Number(total ?? 0));
  download.value = { running: true, percent: Math.min(100, Math.floor(share * 100 + 0.5)) };
}

// Start-up: engine status, settings, the onboarding marker, then the update check. A failure of
// one of the first three ends the sequence; the update check's failure is ignored.
async function startUp() {
  try {
    engine.value = (await invoke('get_engine')) as unknown as EngineStatus;
    const read = ((await invoke('get_settings')) ?? {}) as Settings;
    settings.value = { ...read, checkUpdates: read.checkUpdates ?? true, analytics: read.analytics ?? true };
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
    listen('model:progress', onModelProgress),
    listen('model:done', () => {
      download.value = { running: false, percent: 100 };
      modelRequired.value = false;
      void refreshEngine();
    }),
    listen('model:error', (p) => {
      download.value = { running: false, percent: download.value.percent };
      alert(String((p as { message?: unknown })?.message ?? ''));
    }),
    onDrop((paths) => {
      dragOver.value = false;
      void queueDocuments(paths);
    }),
  ];
  void startUp();
  return () => stops.forEach((stop) => stop());
}
