import { useEffect, useState } from 'react';
import { client } from '../core/client';
import type { PublicProfile } from '../core/settingsTypes';

/** What is known of whether a plan's own server answers: 'unchecked' for a plan on the public network or the maker's service (it is not probed from here). */
export type PlanAnswer = 'unchecked' | 'checking' | 'answers' | 'silent';

interface Discovery {
  endpoints?: { provider?: string; base_url?: string; reachable?: boolean }[];
}

/** Whether a plan is one whose readiness depends on a server of this machine or its network, which must answer before the plan is ready. */
export function isProbedPlan(plan: PublicProfile | null | undefined): plan is PublicProfile {
  if (!plan || plan.mode === 'saas' || plan.provider === 'saas') return false;
  return (plan.network_scope === 'loopback' || plan.network_scope === 'private') && plan.base_url.trim() !== '';
}

/** Asks once per plan address whether the plan's server answers (its model list). */
export function usePlanAnswers(plan: PublicProfile | null | undefined): PlanAnswer {
  const probed = isProbedPlan(plan);
  const id = plan?.id ?? '';
  const url = plan?.base_url.trim() ?? '';
  const [answer, setAnswer] = useState<{ key: string; value: PlanAnswer }>({ key: '', value: 'unchecked' });
  const key = `${id}\n${url}`;
  useEffect(() => {
    if (!probed) return;
    let live = true;
    setAnswer({ key, value: 'checking' });
    client
      .discoverLocalModels<Discovery>({ customBaseUrl: url, profileId: id })
      .then((found) => {
        const own = found?.endpoints?.find((e) => e.provider === 'custom');
        if (live) setAnswer({ key, value: own?.reachable ? 'answers' : 'silent' });
      })
      .catch(() => live && setAnswer({ key, value: 'silent' }));
    return () => {
      live = false;
    };
  }, [probed, key, url, id]);
  if (!probed) return 'unchecked';
  return answer.key === key ? answer.value : 'checking';
}
