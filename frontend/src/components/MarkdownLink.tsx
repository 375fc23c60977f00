import type { AnchorHTMLAttributes, MouseEvent } from 'react';
import { isDesktop } from '../core/transport';

type AnchorProps = AnchorHTMLAttributes<HTMLAnchorElement> & { node?: unknown };

const EXTERNAL = /^(https?|mailto|xmpp|ircs?):/i;

// Links leave the window for the user's browser. In the desktop window the shell opens a clicked
// web link itself and keeps the page where it is; in a browser the link opens a new tab. A
// relative link would replace the interface with another page, so it goes nowhere; in-page
// anchors (footnotes) still scroll.
export function MarkdownLink({ node: _node, href, children, ...rest }: AnchorProps) {
  const target = href ?? '';
  if (EXTERNAL.test(target)) {
    const newTab = isDesktop() ? {} : { target: '_blank', rel: 'noopener noreferrer' };
    return (
      <a {...rest} href={target} {...newTab}>
        {children}
      </a>
    );
  }
  const stay = (event: MouseEvent<HTMLAnchorElement>) => {
    if (!target.startsWith('#')) event.preventDefault();
  };
  return (
    <a {...rest} href={target} onClick={stay}>
      {children}
    </a>
  );
}
