// The mirror's status and a sync's report (with the paths it did not carry over, whose `reason` is
// a code: see mirrorReport.ts): records of the command table.
export type { CaseMirrorStatus, CaseMirrorSyncResult, MirrorSkippedEntry } from '../../core/generated/types';

/** The editor's running folder action; every mirror button and the relocation wait for it. */
export type FolderBusy = 'sync_down' | 'sync_up' | 'release' | 'relocate' | null;
