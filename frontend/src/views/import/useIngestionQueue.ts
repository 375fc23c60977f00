import { useEffect, useMemo, useSyncExternalStore } from 'react';
import { client } from '../../core/client';
import { createIngestionQueue } from './ingestionQueue';
import type { IngestionQueue, QueueActions, QueueState } from './queueTypes';
import { queueDeps } from './importCommands';

/** The queue as views read it: its state, derived counts and actions in one object, and the
 *  count of its fills as it is now (not as of the last drawing). */
export type QueueView = QueueState & QueueActions & { currentFills: () => number };

export function viewOf(queue: IngestionQueue, state: QueueState): QueueView {
  return {
    ...state,
    addPaths: queue.addPaths,
    enqueueIncrementalCandidates: queue.enqueueIncrementalCandidates,
    preloadSingleFile: queue.preloadSingleFile,
    scanCaseFolderInBackground: queue.scanCaseFolderInBackground,
    toggleItemSelected: queue.toggleItemSelected,
    setExtensionSelected: queue.setExtensionSelected,
    setCloudOnlySelected: queue.setCloudOnlySelected,
    setAllSelected: queue.setAllSelected,
    removeItem: queue.removeItem,
    updateItemPages: queue.updateItemPages,
    clearQueue: queue.clearQueue,
    startBatch: queue.startBatch,
    retryFailed: queue.retryFailed,
    retryCancelled: queue.retryCancelled,
    cancelActive: queue.cancelActive,
    setResume: queue.setResume,
    setReviewContext: queue.setReviewContext,
    clearIncrementalResult: queue.clearIncrementalResult,
    reportFailure: queue.reportFailure,
    loadInterrupted: queue.loadInterrupted,
    loadOutcomes: queue.loadOutcomes,
    noteLeftOut: queue.noteLeftOut,
    currentFills: () => queue.getState().fills,
  };
}

/**
 * The one ingestion queue of the window, made by the app root: it follows "import-progress" for
 * as long as the root lives.
 */
export function useIngestionQueue(): QueueView {
  const queue = useMemo(() => createIngestionQueue(queueDeps), []);
  const state = useSyncExternalStore(queue.subscribe, queue.getState);

  useEffect(() => {
    let gone = false;
    let stop: (() => void) | null = null;
    client
      .onImportProgress((event) => queue.handleEvent(event))
      .then((unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
      })
      .catch(() => {});
    return () => {
      gone = true;
      stop?.();
    };
  }, [queue]);

  return useMemo(() => viewOf(queue, state), [queue, state]);
}
