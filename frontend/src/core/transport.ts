// The one way from the interface to the core: a named command with a JSON argument object, and
// events pushed by name. Inside the desktop window the shell injects its bridge as
// `window.__VANTREL__`; in a plain browser the page talks to the core's loopback server.
import { answerDialog, isBrowserDialog } from './browserDialog';
import { answerFailure, asCoreFailure } from './coreError';
import { pageLang, pickText } from './lang';
import { BRIDGE_TOKEN_KEY } from './storageKeys';

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

export interface DesktopBridge {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Unlisten | Promise<Unlisten>;
}

declare global {
  interface Window {
    __VANTREL__?: DesktopBridge;
  }
}

function desktopBridge(): DesktopBridge | undefined {
  return (globalThis as { __VANTREL__?: DesktopBridge }).__VANTREL__;
}

export function invoke(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const desktop = desktopBridge();
  if (desktop) {
    return desktop.invoke(name, args).catch((reason: unknown) => {
      throw asCoreFailure(reason);
    });
  }
  // Without the native shell the page answers the shell's dialogs itself.
  if (isBrowserDialog(name)) return answerDialog(name, args);
  return browserInvoke(name, args);
}

/** Whether the page runs inside the desktop window (the shell injected its bridge). */
export function isDesktop(): boolean {
  return desktopBridge() !== undefined;
}

// The desktop shell hands listeners an envelope {event, id, payload}; subscribers get the payload.
function envelopePayload(envelope: unknown): unknown {
  if (typeof envelope === 'object' && envelope !== null && 'payload' in envelope) {
    return (envelope as { payload: unknown }).payload;
  }
  return envelope;
}

export async function listen(event: string, handler: EventHandler): Promise<Unlisten> {
  const desktop = desktopBridge();
  if (desktop) return desktop.listen(event, (envelope) => handler(envelopePayload(envelope)));
  return browserListen(event, handler);
}

// ---- browser bridge ----

const TOKEN_KEY = BRIDGE_TOKEN_KEY;

// The token comes with the page URL; a copy in session storage keeps a reload without it working.
export function bridgeToken(): string {
  const fromUrl = new URLSearchParams(globalThis.location?.search ?? '').get('token');
  const storage = globalThis.sessionStorage;
  if (fromUrl) {
    storage?.setItem(TOKEN_KEY, fromUrl);
    return fromUrl;
  }
  return storage?.getItem(TOKEN_KEY) ?? '';
}

interface Answer {
  ok: boolean;
  value?: unknown;
  error?: unknown;
  kind?: unknown;
  fields?: unknown;
}

function isAnswer(body: unknown): body is Answer {
  return typeof body === 'object' && body !== null && typeof (body as Answer).ok === 'boolean';
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

async function browserInvoke(name: string, args: Record<string, unknown>): Promise<unknown> {
  let response: Response;
  try {
    response = await fetch(`/invoke/${encodeURIComponent(name)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Vantrel-Token': bridgeToken() },
      body: JSON.stringify(args),
    });
  } catch (err) {
    throw errorText(err);
  }
  const text = await response.text();
  let body: unknown;
  try {
    body = JSON.parse(text);
  } catch {
    body = undefined; // not an answer of the bridge: reported below with the response's own text
  }
  if (isAnswer(body)) {
    if (body.ok) return body.value ?? null;
    throw typeof body.error === 'string' ? answerFailure(body.error, body.kind, body.fields) : JSON.stringify(body.error);
  }
  throw text.trim() || `HTTP ${response.status} ${response.statusText}`.trim();
}

interface Registration {
  handler: EventHandler;
}

const registrations = new Map<string, Set<Registration>>();
let source: EventSource | null = null;
let opened: Promise<EventSource> | null = null;

function connect(): Promise<EventSource> {
  if (opened) return opened;
  const es = new EventSource(`/events?token=${encodeURIComponent(bridgeToken())}`);
  source = es;
  opened = new Promise<EventSource>((resolve, reject) => {
    const onOpen = () => {
      es.removeEventListener('error', onError);
      resolve(es);
    };
    const onError = () => {
      // Still connecting means the browser retries by itself; closed means refused for good.
      if (es.readyState !== EventSource.CLOSED) return;
      es.removeEventListener('open', onOpen);
      source = null;
      opened = null;
      reject(
        pickText(
          pageLang(),
          '事件通道连接失败',
          'Could not connect to the event stream',
          'イベント通道に接続できません',
        ),
      );
    };
    es.addEventListener('open', onOpen, { once: true });
    es.addEventListener('error', onError);
  });
  // Names already subscribed before a reconnect get their dispatchers on the new stream.
  for (const name of registrations.keys()) es.addEventListener(name, dispatcher(name));
  return opened;
}

const dispatchers = new Map<string, (message: MessageEvent) => void>();

function dispatcher(name: string): (message: MessageEvent) => void {
  let fn = dispatchers.get(name);
  if (!fn) {
    fn = (message: MessageEvent) => {
      const payload: unknown = JSON.parse(message.data as string);
      for (const reg of [...(registrations.get(name) ?? [])]) reg.handler(payload);
    };
    dispatchers.set(name, fn);
  }
  return fn;
}

async function browserListen(event: string, handler: EventHandler): Promise<Unlisten> {
  let set = registrations.get(event);
  if (!set) {
    set = new Set();
    registrations.set(event, set);
  }
  const reg: Registration = { handler };
  set.add(reg);
  const pending = connect();
  // The same listener function is added to a stream once however often this runs.
  source?.addEventListener(event, dispatcher(event));
  try {
    await pending;
  } catch (err) {
    set.delete(reg);
    throw err;
  }
  const regs = set;
  return () => {
    regs.delete(reg);
  };
}

// For tests: forget the event stream and every registration.
export function resetBrowserEvents(): void {
  source?.close();
  source = null;
  opened = null;
  registrations.clear();
}
