// Applying a language: the page (root `lang`, document title) and, inside the desktop window,
// the window's own title. In a plain browser there is no window title to set.
import { brandTitle, EDITION } from './edition';
import { applyLangToPage, type Lang } from './lang';
import { invoke, isDesktop } from './transport';

export function applyLang(lang: Lang): void {
  const title = brandTitle(EDITION, lang);
  applyLangToPage(lang, title);
  if (!isDesktop()) return;
  invoke('plugin:window|set_title', { title }).catch(() => {
    // The title is cosmetic; a refused call leaves the previous one.
  });
}
