// The in-page dialogs' code loads with the first dialog a browser asks for; the desktop window,
// whose dialogs are native, never loads it.
import { lazy, Suspense, useState, useSyncExternalStore } from 'react';
import { dialogRequests, subscribeDialogRequests } from '../core/browserDialog';

const BrowserDialogHost = lazy(() => import('./BrowserDialogHost').then((m) => ({ default: m.BrowserDialogHost })));

export function LazyBrowserDialogHost() {
  const requests = useSyncExternalStore(subscribeDialogRequests, dialogRequests);
  const [wanted, setWanted] = useState(false);
  if (requests.length > 0 && !wanted) setWanted(true);
  return wanted ? (
    <Suspense fallback={null}>
      <BrowserDialogHost />
    </Suspense>
  ) : null;
}
