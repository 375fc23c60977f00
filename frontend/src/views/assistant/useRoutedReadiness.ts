// The chat's readiness: the pure check, and, when auto-routing took a plan on this computer or
// network, a look at whether that plan's server answers with the model (once per plan and model).
import { useEffect, useMemo, useState } from 'react';
import { client } from '../../core/client';
import { computeReadiness, needsEndpointCheck, withEndpointCheck, type ComputeReadiness, type EndpointCheck, type ReadinessProject } from '../../core/computeReadiness';
import type { PublicSettings } from '../../core/settingsTypes';

interface Discovery {
  endpoints?: { base_url?: string; reachable?: boolean; models?: { id?: string }[] }[];
}

export function useRoutedReadiness(project: ReadinessProject | null | undefined, settings: PublicSettings | null | undefined, lang: string): ComputeReadiness {
  const base = useMemo(() => computeReadiness(project, settings, 'llm', lang), [project, settings, lang]);
  const wanted = needsEndpointCheck(base) && base.profile ? `${base.profile.id}\n${base.profile.base_url}\n${base.model}` : null;
  const [check, setCheck] = useState<{ key: string; result: EndpointCheck } | null>(null);

  useEffect(() => {
    if (wanted === null || base.profile === null) return;
    let live = true;
    const profile = base.profile;
    client
      .discoverLocalModels<Discovery>({ customBaseUrl: profile.base_url, profileId: profile.id })
      .then((found) => {
        const endpoint = found?.endpoints?.[0];
        const models = (endpoint?.models ?? []).map((m) => m.id ?? '').filter((id) => id !== '');
        if (live) setCheck({ key: wanted, result: { reachable: endpoint?.reachable === true, models } });
      })
      .catch(() => {
        // The look itself failed: the plan is judged as before; the core still decides.
      });
    return () => {
      live = false;
    };
    // only when the routed plan or its model changes
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [wanted]);

  return useMemo(() => withEndpointCheck(base, check && check.key === wanted ? check.result : null, lang), [base, check, wanted, lang]);
}
