import { Suspense, useState, type ReactNode } from 'react';

// A lazily loaded dialog: nothing is mounted (and no code loaded) until the dialog is first
// opened; from then on it stays mounted, so closing it keeps its state as a dialog always did.
export function MountWhenOpened({ open, children }: { open: boolean; children: ReactNode }) {
  const [opened, setOpened] = useState(open);
  if (open && !opened) setOpened(true);
  return opened || open ? <Suspense fallback={null}>{children}</Suspense> : null;
}
