import { useCallback, useEffect, useRef, useState } from 'react';

export interface StatusChip {
  kind: 'ok' | 'err';
  text: string;
}

const SHOW_MS = 4200;

/** A short message that shows for 4.2 s; a new one replaces it and restarts the time. */
export function useStatusChip() {
  const [chip, setChip] = useState<StatusChip | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const show = useCallback((kind: StatusChip['kind'], text: string) => {
    if (timer.current) clearTimeout(timer.current);
    setChip({ kind, text });
    timer.current = setTimeout(() => setChip(null), SHOW_MS);
  }, []);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  return { chip, show };
}
