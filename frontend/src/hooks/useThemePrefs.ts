import { useCallback, useEffect, useState } from 'react';
import { applyTheme, readSerif, readTheme, storeSerif, storeTheme, type ThemeMode } from '../core/theme';

/** Theme and serif prose: read in the first render, applied to the root element and stored on change. */
export function useThemePrefs() {
  const [theme, setTheme] = useState<ThemeMode>(readTheme);
  const [serifProse, setSerifProse] = useState<boolean>(readSerif);

  useEffect(() => {
    applyTheme(theme, serifProse);
    storeTheme(theme);
    storeSerif(serifProse);
  }, [theme, serifProse]);

  const toggleTheme = useCallback(() => setTheme((t) => (t === 'dark' ? 'light' : 'dark')), []);
  const toggleSerif = useCallback(() => setSerifProse((s) => !s), []);
  return { theme, serifProse, toggleTheme, toggleSerif };
}
