import { useEffect } from 'react';
import type { Unlisten } from '../core/transport';

/**
 * Holds one core event subscription for the life of the component (or until `deps` change). An
 * unsubscribe that arrives after the subscription ended is called at once; a failed
 * registration is ignored.
 */
export function useSubscription(subscribe: () => Promise<Unlisten>, deps: readonly unknown[]): void {
  useEffect(() => {
    let gone = false;
    let stop: Unlisten | null = null;
    subscribe()
      .then((unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
      })
      .catch(() => {});
    return () => {
      gone = true;
      stop?.();
    };
  }, deps);
}
