import { useCallback, useEffect, useState } from 'react';
import { client } from '../../core/client';
import { EVENT_CORE_CHANGED, EVENT_DATA_MUTATED, on } from '../../core/eventBus';
import { needsReview } from '../import/batchOutcome';
import { qualityOf } from '../import/progressEvents';
import type { RememberedOutcome } from '../import/queueTypes';

/** What the project's imports left for the user, counted for the project bar's chip. */
export interface OutcomeCounts {
  failed: number;
  attention: number;
  review: number;
}

export function outcomeCounts(outcomes: readonly RememberedOutcome[]): OutcomeCounts {
  let failed = 0;
  let attention = 0;
  let review = 0;
  for (const o of outcomes) {
    if (o.state === 'failed') failed += 1;
    else if (o.state === 'needs_attention') attention += 1;
    else if (o.state === 'review' && needsReview(qualityOf(o.quality) ?? undefined)) review += 1;
  }
  return { failed, attention, review };
}

/**
 * The active project's remembered import outcomes, as the core keeps them in the vault: read
 * when the project changes, when this page changed its data, when the core announces a change of
 * the project (an import's item ended in any page of this core, a dismissal) and when the page
 * comes back into view (another core on the vault).
 */
export function useImportOutcomes(caseId: string | null): { outcomes: RememberedOutcome[]; dismiss: () => Promise<void>; reload: () => void } {
  const [state, setState] = useState<{ caseId: string | null; outcomes: RememberedOutcome[] }>({ caseId: null, outcomes: [] });
  const reload = useCallback(() => {
    if (!caseId) {
      setState({ caseId: null, outcomes: [] });
      return;
    }
    client
      .listImportOutcomes({ caseId })
      .then((list) => setState({ caseId, outcomes: Array.isArray(list) ? (list as RememberedOutcome[]) : [] }))
      .catch(() => {
        // A project gone meanwhile, a vault that cannot be read: nothing to show.
        setState({ caseId, outcomes: [] });
      });
  }, [caseId]);
  useEffect(reload, [reload]);
  useEffect(() => {
    if (!caseId) return;
    const offs = [
      on(EVENT_CORE_CHANGED, (change) => {
        if (change.caseId === caseId) reload();
      }),
      on(EVENT_DATA_MUTATED, ({ caseId: changed }) => {
        if (changed === caseId) reload();
      }),
    ];
    const onVisible = () => {
      if (document.visibilityState === 'visible') reload();
    };
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      offs.forEach((off) => off());
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, [caseId, reload]);
  const dismiss = useCallback(async () => {
    if (!caseId) return;
    setState({ caseId, outcomes: [] });
    try {
      await client.dismissImportOutcomes({ caseId });
    } finally {
      reload();
    }
  }, [caseId, reload]);
  return { outcomes: state.caseId === caseId ? state.outcomes : [], dismiss, reload };
}
