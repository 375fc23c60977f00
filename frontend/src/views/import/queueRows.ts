// The queue's rows: made from a scan's candidates, an incremental scan's, a remembered outcome or
// an interrupted batch's item, each with its note and provenance; and which rows are done or left
// to run again.
import type { InterruptedItem } from '../../core/generated/types';
import { leftOutOf, type LeftOutReport } from './leftOut';
import { failureOf, finalNoteOf, optionalText, qualityOf, text } from './progressEvents';
import { noteWords, type NoteKind } from './queueNotes';
import type { ImportCandidate, IncrementalCandidate, QueueItem, RememberedOutcome, ScanAnswer } from './queueTypes';

/** Gives the row its note: the kind and value, and the Chinese text as its message. */
export function note(item: QueueItem, kind: NoteKind, value?: string): void {
  item.note = value === undefined ? { kind } : { kind, value };
  item.message = noteWords(item.note)[0];
}

export function candidatesOf(answer: ScanAnswer | ImportCandidate[] | null | undefined): ImportCandidate[] {
  if (Array.isArray(answer)) return answer;
  return answer && Array.isArray(answer.candidates) ? answer.candidates : [];
}

/** A scan answer's report of what it left out; null when it left nothing out. */
export function reportOf(answer: unknown): LeftOutReport | null {
  const report = leftOutOf(answer);
  return report && report.total > 0 ? report : null;
}

/** Gives the item the provenance texts that are present and not empty. */
export function withProvenance(item: QueueItem, party: unknown, reason: unknown, role: unknown, key: unknown): void {
  const given = { submitting_party: optionalText(party), party_reason: optionalText(reason), material_role: optionalText(role), pinned_folder_key: optionalText(key) };
  for (const [field, value] of Object.entries(given) as [keyof typeof given, string | undefined][]) if (value) item[field] = value;
}

/** The queue's extension of a candidate: trimmed, lower-cased, no leading dot; else from the name. */
export function candidateExt(ext: unknown, fileName: string): string {
  const given = text(ext).trim().toLowerCase().replace(/^\./, '');
  if (given !== '') return given;
  const dot = fileName.lastIndexOf('.');
  if (dot > 0 && dot < fileName.length - 1) return fileName.slice(dot + 1).toLowerCase();
  return 'file';
}

function baseName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

/** A row for a candidate, queued, its id given. */
export function baseItem(c: ImportCandidate, itemId: string): QueueItem {
  const fileName = text(c.file_name) || baseName(c.path);
  const cloud = c.cloud_status === 'cloud_only';
  const item: QueueItem = {
    item_id: itemId,
    pdf_path: c.path,
    file_name: fileName,
    ext: candidateExt(c.ext, fileName),
    size_bytes: typeof c.size_bytes === 'number' ? c.size_bytes : 0,
    cloud_status: cloud ? 'cloud_only' : 'local',
    selected: !cloud,
    pages: '',
    status: 'queued',
    done_pages: 0,
    total_pages: 0,
    tokens: 0,
    message: '',
  };
  const sha = optionalText(c.sha256);
  if (sha) item.sha256 = sha;
  const zip = optionalText(c.zip_source);
  if (zip) item.zip_source = zip;
  const stub = optionalText(c.cloud_stub_path);
  if (stub) item.cloud_stub_path = stub;
  return item;
}

/** A row for a candidate of the candidate scan. */
export function fromScan(c: ImportCandidate, itemId: string): QueueItem {
  const item = baseItem(c, itemId);
  if (item.cloud_status === 'cloud_only') note(item, 'cloud');
  else if (item.zip_source) note(item, 'fromZip', item.zip_source);
  else note(item, 'pending');
  return item;
}

/** A row for a candidate of the incremental scan, added without replacing. */
export function fromIncremental(c: IncrementalCandidate, itemId: string): QueueItem {
  const item = baseItem(c, itemId);
  item.incremental = true;
  const zone = text(c.zone);
  const folder = text(c.folder_display);
  if (zone) item.zone = zone;
  if (folder) item.folder_display = folder;
  withProvenance(item, c.inferred_party, c.party_reason, c.inferred_role, c.detected_folder_key);
  if (item.cloud_status === 'cloud_only') note(item, 'cloud');
  else if (item.zip_source) note(item, 'incZip', item.zip_source);
  else if (zone === 'subfolder') note(item, 'incSubfolder', folder);
  else if (zone === 'unsorted') note(item, 'incUnsorted', folder);
  else note(item, 'incOther');
  return item;
}

/** A row for a remembered outcome, as its import ended: its cause, its check and its note with it. */
export function outcomeRow(o: RememberedOutcome, itemId: string): QueueItem {
  const item = baseItem({ path: o.pdf_path, file_name: o.file_name ?? null }, itemId);
  delete item.cloud_status;
  delete item.note;
  item.selected = true;
  item.pages = text(o.pages);
  item.message = text(o.message);
  if (o.state === 'failed') {
    item.status = 'failed';
    if (text(o.failure_code) !== '') item.failure_code = text(o.failure_code);
    const failure = failureOf(o.error_kind, o.error_fields);
    if (failure) item.failure = failure;
  } else {
    item.status = o.state === 'needs_attention' ? 'needs_attention' : 'completed';
    const note = finalNoteOf(o.final_note);
    if (note) item.final_note = note;
  }
  const quality = qualityOf(o.quality);
  if (quality) item.quality = quality;
  return item;
}

/** A row for an item an interrupted batch left, to go on with. */
export function interruptedRow(r: InterruptedItem, itemId: string): QueueItem {
  const item = baseItem({ path: r.pdf_path, file_name: r.file_name ?? null }, itemId);
  delete item.cloud_status;
  item.selected = true;
  item.pages = text(r.pages);
  // An item that was to be added without replacing goes on so.
  if (r.replace === false) item.incremental = true;
  withProvenance(item, r.submitting_party, r.party_reason, r.material_role, r.pinned_folder_key);
  note(item, 'interrupted', text(r.state));
  return item;
}

export const LEFT_TO_RETRY: ReadonlySet<string> = new Set(['failed', 'cancelled', 'needs_attention']);

export function isTerminalDone(item: QueueItem): boolean {
  return item.status === 'completed';
}
