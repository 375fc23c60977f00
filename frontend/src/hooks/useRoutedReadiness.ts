// Readiness as every view reads it: the pure check, and, for a ready plan on this computer or its
// network, a look at whether that plan's server answers with the model. A plan auto-routing chose
// is not ready while its server is silent or lacks the model; `look` tells the views what the look
// found for a plan the user picked.
import { useEffect, useMemo, useState } from 'react';
import { client } from '../core/client';
import {
  computeReadiness,
  withEndpointCheck,
  type ComputePurpose,
  type ComputeReadiness,
  type EndpointCheck,
  type ReadinessProject,
} from '../core/computeReadiness';
import type { PublicProfile, PublicSettings } from '../core/settingsTypes';

/** What is known of whether a plan's own server answers: 'unchecked' for a plan that is not
 *  looked at from here (on the public network, the maker's service, or not ready anyway). */
export type PlanAnswer = 'unchecked' | 'checking' | 'answers' | 'silent';

export interface RoutedReadiness extends ComputeReadiness {
  look: PlanAnswer;
}

/** Whether a plan's readiness rests on a server of this computer or its network. */
export function isProbedPlan(plan: PublicProfile | null | undefined): plan is PublicProfile {
  if (!plan || plan.mode === 'saas' || plan.provider === 'saas') return false;
  return (plan.network_scope === 'loopback' || plan.network_scope === 'private') && plan.base_url.trim() !== '';
}

// Views that render at once (the project bar's two purposes, the chat, the welcome panel) share
// one look while it runs; a later render looks again, so a server started since is seen.
const running = new Map<string, Promise<EndpointCheck>>();

function lookKey(plan: PublicProfile): string {
  return `${plan.id}\n${plan.base_url.trim()}`;
}

function lookAt(plan: PublicProfile): Promise<EndpointCheck> {
  const key = lookKey(plan);
  const pending = running.get(key);
  if (pending) return pending;
  const look = client
    .discoverLocalModels({ customBaseUrl: plan.base_url.trim(), profileId: plan.id })
    .then((found): EndpointCheck => {
      const own = found?.endpoints?.find((e) => e.provider === 'custom') ?? found?.endpoints?.[0];
      const models = (own?.models ?? []).map((m) => m.id ?? '').filter((id) => id !== '');
      return { reachable: own?.reachable === true, models };
    })
    .finally(() => running.delete(key));
  running.set(key, look);
  return look;
}

export function useRoutedReadiness(
  project: ReadinessProject | null | undefined,
  settings: PublicSettings | null | undefined,
  purpose: ComputePurpose,
  lang: string,
): RoutedReadiness {
  const base = useMemo(() => computeReadiness(project, settings, purpose, lang), [project, settings, purpose, lang]);
  const plan = base.ready && isProbedPlan(base.profile) ? base.profile : null;
  const key = plan ? lookKey(plan) : null;
  // `check` null: the look itself failed (the core refused it); the plan is then judged as the
  // pure check judged it, and reads as silent.
  const [found, setFound] = useState<{ key: string; check: EndpointCheck | null } | null>(null);

  useEffect(() => {
    if (plan === null || key === null) return;
    let live = true;
    lookAt(plan)
      .then((check) => live && setFound({ key, check }))
      .catch(() => live && setFound({ key, check: null }));
    return () => {
      live = false;
    };
    // only when the plan's address changes
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  return useMemo(() => {
    const mine = found !== null && found.key === key ? found : null;
    const check = mine?.check ?? null;
    const look: PlanAnswer = key === null ? 'unchecked' : mine === null ? 'checking' : check?.reachable ? 'answers' : 'silent';
    return { ...withEndpointCheck(base, check, lang), look };
  }, [base, found, key, lang]);
}
