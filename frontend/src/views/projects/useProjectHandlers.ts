// The app root's handlers for creating, saving and deleting a project, handed to the project bar.
// Each calls its command, reloads the project list and leaves the rest of the frame consistent.
import { useCallback } from 'react';
import { client } from '../../core/client';
import { emit, EVENT_DATA_MUTATED } from '../../core/eventBus';
import type { QueueView } from '../import/useIngestionQueue';

export interface CreateCaseInput {
  name: string;
  caseNumber: string | null;
  securityLevel: string;
  practiceArea: string;
  clientSide: string;
  sourceDir: string | null;
  groupName: string | null;
  trialStage: string;
  trialStageSource: string;
  clientPartyRole: string;
  discipline: string;
  researchQuestion: string | null;
  citationStyle: string;
}

/** An edit of a project: what the user changed, null for what the dialog leaves as it is, and
 *  `base`, the values the dialog was opened with, so that the core keeps what another tab
 *  changed meanwhile and refuses a change made on top of another one. */
export interface UpdateCaseInput {
  caseId: string;
  name: string;
  caseNumber: string | null;
  securityLevel: string;
  practiceArea: string | null;
  clientSide: string | null;
  sourceDir: string | null;
  groupName: string | null;
  trialStage: string | null;
  trialStageSource: string | null;
  clientPartyRole: string | null;
  discipline: string | null;
  researchQuestion: string | null;
  citationStyle: string | null;
  base: Record<string, string | null>;
}

export interface ProjectHandlers {
  onCreateCase: (input: CreateCaseInput) => Promise<void>;
  onUpdateCase: (input: UpdateCaseInput) => Promise<void>;
  onDeleteCase: (caseId: string) => Promise<void>;
}

interface Options {
  reload: (preferred?: string | null) => Promise<void>;
  clearDocument: () => void;
  queue: QueueView;
  openImport: () => void;
  /** Told of a project this page deletes, before the list is read again without it. */
  onDeleted?: (caseId: string) => void;
}

export function useProjectHandlers({ reload, clearDocument, queue, openImport, onDeleted }: Options): ProjectHandlers {
  const onCreateCase = useCallback(
    async (input: CreateCaseInput) => {
      const created = await client.createCase(
        { name: input.name, caseNumber: input.caseNumber, securityLevel: input.securityLevel, practiceArea: input.practiceArea, clientSide: input.clientSide, filingProfile: null, sourceDir: input.sourceDir, groupName: input.groupName, trialStage: input.trialStage, trialStageSource: input.trialStageSource, clientPartyRole: input.clientPartyRole, discipline: input.discipline, researchQuestion: input.researchQuestion, citationStyle: input.citationStyle },
      );
      await reload(created.id);
      clearDocument();
      if (!queue.running) {
        queue.clearQueue();
        queue.setReviewContext('new_case');
      }
      openImport();
      if (input.sourceDir) void queue.scanCaseFolderInBackground(created.id, 'new_case');
    },
    [reload, clearDocument, queue, openImport],
  );

  const onUpdateCase = useCallback(
    async (input: UpdateCaseInput) => {
      await client.updateCase(
        { caseId: input.caseId, name: input.name, caseNumber: input.caseNumber, securityLevel: input.securityLevel, practiceArea: input.practiceArea, clientSide: input.clientSide, filingProfile: null, sourceDir: input.sourceDir, groupName: input.groupName, trialStage: input.trialStage, trialStageSource: input.trialStageSource, clientPartyRole: input.clientPartyRole, discipline: input.discipline, researchQuestion: input.researchQuestion, citationStyle: input.citationStyle, base: input.base },
      );
      await reload(input.caseId);
      emit(EVENT_DATA_MUTATED, { caseId: input.caseId });
    },
    [reload],
  );

  const onDeleteCase = useCallback(
    async (caseId: string) => {
      await client.deleteCase({ caseId });
      onDeleted?.(caseId);
      clearDocument();
      await reload();
    },
    [reload, clearDocument, onDeleted],
  );

  return { onCreateCase, onUpdateCase, onDeleteCase };
}
