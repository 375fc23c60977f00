// Shared class names of the maker dialogs.
export const PANEL = 'flex max-h-[90vh] w-[min(560px,94vw)] flex-col overflow-hidden rounded-2xl border shadow-2xl outline-none';
export const PANEL_STYLE = { background: 'var(--pm-surface)', borderColor: 'var(--pm-border)', color: 'var(--pm-text)' } as const;
export const INPUT =
  'w-full rounded-lg border px-3 py-2 text-sm outline-none focus:border-[var(--pm-accent)] bg-[var(--pm-canvas)] border-[var(--pm-border-strong)] text-[var(--pm-text)] placeholder:text-[var(--pm-text-muted)]';
export const LABEL = 'mb-1 block text-xs font-medium text-[var(--pm-text-secondary)]';
export const PRIMARY =
  'inline-flex shrink-0 items-center justify-center gap-1.5 whitespace-nowrap rounded-lg px-3 py-2 text-sm font-semibold disabled:opacity-50 bg-[var(--pm-accent)] text-[var(--pm-accent-fg)]';
export const SECONDARY =
  'inline-flex shrink-0 items-center justify-center gap-1.5 whitespace-nowrap rounded-lg border px-3 py-2 text-sm disabled:opacity-50 border-[var(--pm-border-strong)] text-[var(--pm-text)] hover:bg-[var(--pm-accent-soft)]';
