import { useEffect, useState } from 'react';
import { client } from '../core/client';
import { COMMAND_NAMES } from '../core/generated/commands';

/** One core running on the vault, as the core lists it. */
export interface VaultCore {
  pid: number;
  mode: string; // "window" or "serve"
  address: string; // the browser bridge's address, "" for a window
  started_at: string;
  self: boolean;
}

const REFRESH_MS = 30_000;

/** The other cores on this core's vault (the window, a browser tab's bridge), asked at start, on
 *  focus and every half minute; empty while this one is alone, and with a core that cannot tell. */
export function useVaultCores(): VaultCore[] {
  const [others, setOthers] = useState<VaultCore[]>([]);
  useEffect(() => {
    if (!COMMAND_NAMES.includes('list_vault_cores')) return undefined;
    let live = true;
    const load = () => {
      client
        .listVaultCores()
        .then((list) => {
          if (live) setOthers(Array.isArray(list) ? list.filter((c) => c && c.self !== true) : []);
        })
        .catch(() => {});
    };
    load();
    const timer = setInterval(load, REFRESH_MS);
    window.addEventListener('focus', load);
    return () => {
      live = false;
      clearInterval(timer);
      window.removeEventListener('focus', load);
    };
  }, []);
  return others;
}
