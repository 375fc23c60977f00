// List bullets of a symbol font. Word and LibreOffice write a bullet as a private-use character
// of the font they name for it (Symbol's U+F0B7, Wingdings' U+F0A7 …), which shows as an empty box
// wherever that font is missing; each is drawn as the bullet it stands for, any other private-use
// character of a bullet as a plain bullet.

// The symbol fonts' bullets, by the private-use character they are written as.
const SYMBOL_BULLETS: Record<number, string> = {
  0xf0b7: '•', // Symbol: bullet
  0xf0a7: '▪', // Wingdings: small square
  0xf06e: '■', // Wingdings: square
  0xf06c: '●', // Wingdings: circle
  0xf0a1: '○', // Wingdings: ring
  0xf071: '❑', // Wingdings: shadowed square
  0xf076: '❖', // Wingdings: diamond of four
  0xf0d8: '➢', // Wingdings: arrowhead
  0xf0e8: '➔', // Wingdings: arrow
  0xf0fc: '✓', // Wingdings: check
  0xf02d: '–', // Symbol: dash
  0xe00a: '■', // OpenSymbol: square
  0xe00c: '◆', // OpenSymbol: diamond
};

function isPrivateUse(code: number): boolean {
  return code >= 0xe000 && code <= 0xf8ff;
}

/** A bullet's text with each private-use character drawn as the bullet it stands for. */
export function plainBullet(text: string): string {
  let out = '';
  for (const ch of text) {
    const code = ch.codePointAt(0) ?? 0;
    out += isPrivateUse(code) ? (SYMBOL_BULLETS[code] ?? '•') : ch;
  }
  return out;
}

const CONTENT = /(content\s*:\s*)"((?:[^"\\]|\\.)*)"/g;

/** Style sheet text with the strings of its `content` declarations (where a list's bullet is
 *  drawn) made plain; everything else as it was. */
export function plainBulletsInCss(css: string): string {
  return css.replace(CONTENT, (_all, head: string, body: string) => `${head}"${plainBullet(body)}"`);
}

/** Rewrites the style elements under `roots` (the rendered document's sheets) in place. */
export function plainBulletsIn(...roots: (ParentNode | null)[]): void {
  for (const root of roots) {
    if (!root) continue;
    for (const style of Array.from(root.querySelectorAll('style'))) {
      const before = style.textContent ?? '';
      const after = plainBulletsInCss(before);
      if (after !== before) style.textContent = after;
    }
  }
}
