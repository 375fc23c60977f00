// The edition is fixed to `vantrel`: its marker on the root element keys the colour palette, and
// its brand title names the page and the window.
import type { Lang } from './lang';

export type Edition = 'vantrel';

export const EDITION: Edition = 'vantrel';

export function editionId(): Edition {
  return EDITION;
}

/** Puts the edition marker on the root element: class and data attribute. */
export function applyEditionMarker(): void {
  const root = globalThis.document?.documentElement;
  if (!root) return;
  root.classList.add('pm-edition-vantrel');
  root.classList.remove('pm-edition-quorrin');
  root.dataset.pmEdition = EDITION;
}

/** Whatever it is given, the edition stays `vantrel`; the marker is applied again. */
export function setEdition(_value?: unknown): Edition {
  applyEditionMarker();
  return EDITION;
}

export function brandTitle(_edition: Edition, lang: Lang): string {
  return lang === 'en' ? 'vANTREL' : 'vANTREL / Tamsard';
}

export function tagline(_edition: Edition, lang: Lang): string {
  if (lang === 'en') return 'Local-first research workbench — read, question and write with your sources';
  if (lang === 'ja') return 'ローカルファーストの研究ワークベンチ — 文献を読み、問い、書く';
  return '本地优先的学术研究工作台 —— 精读、追问、写作，皆有出处';
}

/** Whether Markdown views typeset TeX math; on for every edition. */
export function mathEnabled(_edition: Edition = EDITION): boolean {
  return true;
}
