// The page-local publish/subscribe bus through which views that share no parent talk.

export const EVENT_OPEN_NEW_CASE = 'EVENT_OPEN_NEW_CASE';
export const EVENT_ASK_CHAT = 'EVENT_ASK_CHAT';
export const EVENT_DATA_MUTATED = 'EVENT_DATA_MUTATED';
export const EVENT_FOCUS_EVIDENCE = 'EVENT_FOCUS_EVIDENCE';
export const EVENT_PREVIEW_EVIDENCE = 'EVENT_PREVIEW_EVIDENCE';
/** The core announced a change (any window or tab): views reload what it touches. */
export const EVENT_CORE_CHANGED = 'EVENT_CORE_CHANGED';

/** What changed, as the core announces it ("data-mutated"). */
export interface CoreChange {
  command: string;
  caseId: string | null;
  docId: string | null;
  pageId: string | null;
  id: string | null;
}

/** The stored texts a search matched in one block of a page (the core's match_texts). */
export interface EvidenceMarks {
  blockId: string;
  texts: string[];
}

// One cited page as the core's records name it (snake_case keys).
export interface EvidenceRef {
  doc_id: string;
  doc_title: string;
  page_no: number;
  quote: string;
}

export interface BusMessages {
  [EVENT_OPEN_NEW_CASE]: Record<string, never>;
  [EVENT_ASK_CHAT]: { prompt: string; autoSend: boolean };
  [EVENT_DATA_MUTATED]: { caseId: string };
  [EVENT_FOCUS_EVIDENCE]: {
    caseId: string;
    docId: string;
    pageNo: number;
    highlightTerm?: string;
    /** What a search hit's query matched in its block: the block and the stored texts. */
    marks?: EvidenceMarks;
    bbox?: unknown;
  };
  [EVENT_PREVIEW_EVIDENCE]: { caseId: string; refs: EvidenceRef[]; initialIndex?: number };
  [EVENT_CORE_CHANGED]: CoreChange;
}

export type BusPayload<K extends string> = K extends keyof BusMessages ? BusMessages[K] : unknown;
export type BusHandler<K extends string> = (payload: BusPayload<K>) => void;

export interface EventBus {
  on<K extends string>(name: K, handler: BusHandler<K>): () => void;
  emit<K extends string>(name: K, payload: BusPayload<K>): void;
}

export function createEventBus(): EventBus {
  // A Set keeps registration order and holds a handler once. Iterating it live gives the delivery
  // rules: a handler removed before its turn is skipped, one added during emit is still reached.
  const table = new Map<string, Set<(payload: unknown) => void>>();

  return {
    on(name, handler) {
      let handlers = table.get(name);
      if (!handlers) {
        handlers = new Set();
        table.set(name, handlers);
      }
      const entry = handler as (payload: unknown) => void;
      handlers.add(entry);
      const set = handlers;
      let done = false;
      return () => {
        if (done) return;
        done = true;
        set.delete(entry);
      };
    },
    emit(name, payload) {
      const handlers = table.get(name);
      if (!handlers) return;
      for (const handler of handlers) handler(payload);
    },
  };
}

const bus = createEventBus();
export const on = bus.on;
export const emit = bus.emit;
