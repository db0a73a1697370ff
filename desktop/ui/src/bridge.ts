// The only code that knows where the page runs. In the window the shell registers the WebKit
// message handler "varnel" (commands answer a JSON text) and pushes events by calling
// window.__varnelEvent; in the test host commands are HTTP posts and events server-sent events.
// JSON texts are read with parseJson so cents above 2^53 stay exact.
import { fields, parseJson, stringifyJson, type Json } from './json';
import { shownLines, texts } from './texts';

interface WebKitHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { varnel?: WebKitHandler } };
    __varnelEvent?: (name: string, payload: unknown) => void;
    __varnelCloseRequest?: () => boolean;
  }
}

type Listener = (payload: Json) => void;
const listeners = new Map<string, Set<Listener>>();

function deliver(name: string, payload: Json) {
  for (const listener of [...(listeners.get(name) ?? [])]) listener(payload);
}

const asJson = (value: unknown): Json => (typeof value === 'string' ? parseJson(value) : (value as Json));

function answerOf(reply: Json): Json {
  const answer = fields(reply);
  if ('error' in answer) throw new Error(String(answer.error));
  if (!('ok' in answer)) throw new Error(texts.unreadableAnswer);
  return answer.ok as Json;
}

const webkit = () => window.webkit?.messageHandlers?.varnel;

async function invokeWebKit(handler: WebKitHandler, cmd: string, args: object): Promise<Json> {
  const argsJson = stringifyJson(args);
  // "args" as a plain object for the shell; "argsJson" carries the same arguments as exact JSON
  // text, which a shell reads in preference so that BigInt cents survive the message.
  const reply = await handler.postMessage({ cmd, args: JSON.parse(argsJson), argsJson });
  return answerOf(asJson(reply));
}

async function invokeHttp(cmd: string, args: object): Promise<Json> {
  const response = await fetch(`/api/invoke/${encodeURIComponent(cmd)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: stringifyJson(args),
  });
  return answerOf(parseJson(await response.text()));
}

let eventSource: EventSource | null = null;

function connect(name: string) {
  const handler = webkit();
  if (handler) {
    window.__varnelEvent ??= (event, payload) => deliver(event, asJson(payload));
    return;
  }
  if (!eventSource) {
    eventSource = new EventSource('/api/events');
    // Lets a test wait until events can reach the page before it starts a job.
    eventSource.onopen = () => (document.documentElement.dataset.events = 'open');
  }
  eventSource.addEventListener(name, (event) => deliver(name, parseJson((event as MessageEvent).data)));
}

// Runs a command of the program (or a "shell:" service). Rejects with an Error whose message is
// exactly the error text the program answered.
export function invoke(cmd: string, args: object = {}): Promise<Json> {
  const handler = webkit();
  return handler ? invokeWebKit(handler, cmd, args) : invokeHttp(cmd, args);
}

// Calls fn with each payload of the named event until the returned function is called.
export function listen(name: string, fn: Listener): () => void {
  let set = listeners.get(name);
  if (!set) {
    listeners.set(name, (set = new Set()));
    connect(name);
  }
  set.add(fn);
  return () => set!.delete(fn);
}

// The address of a page preview (a PNG inside the program's "pages" folder).
export function assetUrl(path: string): string {
  const encoded = encodeURIComponent(path);
  return webkit() ? `app://localhost/asset/${encoded}` : `/asset/${encoded}`;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

// The native open dialog: the chosen paths, empty when cancelled.
export async function openDialog(multiple: boolean, filters: DialogFilter[]): Promise<string[]> {
  const answer = await invoke('shell:open_dialog', { multiple, filters });
  return Array.isArray(answer) ? answer.map(String) : [];
}

// The native save dialog: the chosen path, or null when cancelled.
export async function saveDialog(defaultPath: string, filters: DialogFilter[]): Promise<string | null> {
  const answer = await invoke('shell:save_dialog', { defaultPath, filters });
  return typeof answer === 'string' ? answer : null;
}

// A native message box that does not wait to be closed. Its text often names a file (an export's
// error, a document's): shown, like all such text, through shownText, line by line.
export function alert(message: string): void {
  const shown = shownLines(message);
  invoke('shell:alert', { message: shown }).catch(() => window.alert(shown));
}

export async function copyToClipboard(text: string): Promise<void> {
  await invoke('shell:clipboard', { text });
}

export async function openUrl(url: string): Promise<void> {
  await invoke('shell:open_url', { url });
}

// Asking to close the window: the shell calls window.__varnelCloseRequest() and closes the window
// unless it answers true, which means the page keeps it open to ask the person (a page that has
// not set it up closes at once). The page closes it later with closeWindow.
export function onCloseRequest(fn: () => boolean): () => void {
  window.__varnelCloseRequest = fn;
  return () => {
    if (window.__varnelCloseRequest === fn) delete window.__varnelCloseRequest;
  };
}

export async function closeWindow(): Promise<void> {
  await invoke('shell:close_window');
}

// Paths of files dropped on the window (the page's own drop events carry no paths).
export function onDrop(fn: (paths: string[]) => void): () => void {
  return listen('shell:drop', (payload) => {
    const paths = (payload as { paths?: unknown })?.paths;
    fn(Array.isArray(paths) ? paths.map(String) : []);
  });
}
