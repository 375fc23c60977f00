// The timeline view's rules without React: the date label of an event, the type chips and their
// colours, the arguments of a load, the words of an analysis's end.
import type { AnalysisProgressEvent } from '../../core/client';
import { CoreError, failureMessage } from '../../core/coreError';
import { currentLang, type Lang } from '../../core/lang';

/** What an analysis event says: an end of a kind (failed, stopped) worded by its kind in `lang`,
 *  any other event's message as the core sent it. */
export function analysisEventText(event: AnalysisProgressEvent, lang: Lang = currentLang()): string {
  const text = event.message ?? '';
  if (!event.error_kind) return text;
  return failureMessage(new CoreError(text, event.error_kind, event.error_fields ?? {}), lang);
}

/** Whether an analysis event tells of a failure: its stage or its kind says so, never its words
 *  (a running line may name a document or a count holding "失败"). */
export function analysisEventFailed(event: AnalysisProgressEvent): boolean {
  if (event.stage === 'cancelled') return false;
  return event.stage === 'failed' || Boolean(event.error_kind);
}

export interface TimelineEvent {
  id: string;
  event_type?: string | null;
  event_title?: string | null;
  event_summary?: string | null;
  event_location?: string | null;
  event_date_raw?: string | null;
  event_date_sort?: string | null;
  event_time?: string | null;
  date_precision?: string | null;
  involved_persons?: string[] | null;
  doc_id?: string | null;
  doc_title?: string | null;
  seq_page_num?: number | null;
}

export interface DateLabel {
  label: string;
  /** The raw text, when it differs from the label (shown as the label's tooltip). */
  tooltip: string | null;
  precisionTag: 'month' | 'year' | null;
  time: string | null;
}

const TIME = /\b([0-2]?\d:[0-5]\d(?::[0-5]\d)?)\b/;
const SORT_DATE = /^(\d{4})-(\d{2})-(\d{2})/;
const RAW_DATE = /(\d{4})[年./-](\d{1,2})(?:[月./-](\d{1,2})日?)?/;
const TRAILING_TIME = /\s+\d{1,2}:\d{2}(?::\d{2})?$/;

export function dateLabel(event: TimelineEvent): DateLabel {
  const raw = (event.event_date_raw ?? '').trim();
  const sort = (event.event_date_sort ?? '').trim();
  let time: string | null = (event.event_time ?? '').trim() || null;
  if (!time && raw !== '') {
    const m = TIME.exec(raw);
    if (m) time = m[1];
  }
  const precision = event.date_precision ?? '';
  let label = '';
  const sorted = SORT_DATE.exec(sort);
  if (sorted) {
    const [, y, mo, d] = sorted;
    label = precision === 'year' ? y : precision === 'month' ? `${y}-${mo}` : `${y}-${mo}-${d}`;
  } else if (raw !== '') {
    const cleaned = raw.replace(/[【】[\]\s]/g, '');
    const m = RAW_DATE.exec(cleaned);
    if (m) {
      const y = m[1];
      const mo = m[2].padStart(2, '0');
      const d = m[3] ? m[3].padStart(2, '0') : null;
      if (precision === 'year') label = y;
      else if (precision === 'month' || d === null) label = `${y}-${mo}`;
      else label = `${y}-${mo}-${d}`;
    } else {
      label = raw.replace(TRAILING_TIME, '');
    }
  }
  if (label === '') label = '—';
  const tooltip = raw !== '' && raw !== label ? raw : null;
  const precisionTag = precision === 'month' ? 'month' : precision === 'year' ? 'year' : null;
  return { label, tooltip, precisionTag, time };
}

export const FIXED_TYPES = ['all', 'publication', 'theory', 'empirical', 'experiment', 'debate', 'archive', 'policy', 'other'] as const;

/** The chips: the fixed list, then the selected type and the loaded events' types not yet listed. */
export function typeChips(selected: string, events: readonly TimelineEvent[]): string[] {
  const chips: string[] = [...FIXED_TYPES];
  const add = (type: string) => {
    if (type !== '' && !chips.includes(type)) chips.push(type);
  };
  add(selected);
  for (const event of events) add(event.event_type ?? '');
  return chips;
}

const COLOURS: Record<string, string> = {
  publication: 'teal',
  milestone: 'teal',
  delivery: 'teal',
  theory: 'indigo',
  contract: 'indigo',
  empirical: 'emerald',
  closing: 'emerald',
  payment: 'emerald',
  experiment: 'sky',
  employment: 'sky',
  forensic: 'sky',
  debate: 'rose',
  breach: 'rose',
  litigation: 'rose',
  archive: 'amber',
  historical: 'amber',
  investigation: 'amber',
  policy: 'violet',
  institution: 'violet',
  admin_action: 'violet',
  corporate: 'violet',
};

export function typeColour(type: string | null | undefined): string {
  return COLOURS[type ?? ''] ?? 'slate';
}

/** The arguments of `get_case_timeline`: "all" and a blank filter are left out. */
export function timelineQuery(eventType: string, personFilter: string): { eventType: string | null; personName: string | null } {
  const person = personFilter.trim();
  return { eventType: eventType === 'all' ? null : eventType, personName: person === '' ? null : person };
}

export const TIMELINE_DEBOUNCE_MS = 140;
