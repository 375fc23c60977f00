// The offline mirror's answers, as the project editor reads them.
import type { ProjectRecord } from './projectTypes';

export interface CaseMirrorStatus {
  case_id: string;
  source_dir: string | null;
  source_online: boolean;
  is_external_or_nas: boolean;
  local_mirror_dir: string | null;
  mirror_online: boolean;
  mirror_synced_at: string | null;
  mirror_file_count: number;
  mirror_total_bytes: number;
  unsynced_local_files: number;
  /** The source folder is there but not the drive of the last sync (an empty mount point). */
  source_seems_unmounted?: boolean;
  /** What the last sync could not read, and how many paths it passed over. */
  skipped_unreadable?: number;
  passed_over?: number;
}

/** A path a sync did not carry over; `reason` is a code (see mirrorReport.ts). */
export interface MirrorSkippedEntry {
  path: string;
  side: 'source' | 'mirror' | string;
  reason: string;
  detail: string;
}

export interface CaseMirrorSyncResult {
  copied_files: number;
  unchanged_files: number;
  skipped_cloud_only: number;
  pushed_to_source: number;
  pulled_from_source: number;
  conflict_renamed: number;
  copied_bytes: number;
  case_summary: ProjectRecord;
  status: CaseMirrorStatus;
  skipped_unreadable?: number;
  unreadable?: MirrorSkippedEntry[];
  passed_over_count?: number;
  passed_over?: MirrorSkippedEntry[];
  /** Of those passed over, the files a program was still writing: they wait for the next sync. */
  waiting_files?: number;
}

/** The editor's running folder action; every mirror button and the relocation wait for it. */
export type FolderBusy = 'sync_down' | 'sync_up' | 'release' | 'relocate' | null;
