import { useCallback, useEffect, useState } from 'react';
import { authSyncAccount, getAuthStatus } from '../core/optionalCommands';
import type { LocalAuthStatus } from '../frame/types';

/** The sign-in status, asked once at start and refreshed from the service when signed in. */
export function useSignInStatus() {
  const [authStatus, setAuthStatus] = useState<LocalAuthStatus | null>(null);
  const [asked, setAsked] = useState(false);

  useEffect(() => {
    let shown = true;
    getAuthStatus()
      .then((status) => {
        if (!shown) return;
        setAuthStatus(status);
        if (status?.logged_in) {
          authSyncAccount()
            .then((fresh) => shown && setAuthStatus(fresh))
            .catch(() => {});
        }
      })
      .catch(() => {
        // Without the account service the user simply counts as signed out.
      })
      .finally(() => shown && setAsked(true));
    return () => {
      shown = false;
    };
  }, []);

  const replace = useCallback((status: LocalAuthStatus) => setAuthStatus(status), []);
  return { authStatus, authAsked: asked, setAuthStatus: replace };
}
