import { useEffect, useState } from 'react';
import { canReveal } from '../core/fileBrowser';
import { isDesktop } from '../core/transport';

/** Whether a file's folder can be shown in the desktop's file manager here (always in the window, in a browser only when the core says so). */
export function useCanReveal(): boolean {
  const [revealable, setRevealable] = useState(isDesktop());
  useEffect(() => {
    let live = true;
    void canReveal().then((can) => live && setRevealable(can));
    return () => {
      live = false;
    };
  }, []);
  return revealable;
}
