// Small form pieces shared by the settings dialog's sections, so every field looks the same.
import type { InputHTMLAttributes, ReactNode, Ref, SelectHTMLAttributes } from 'react';

export const inputCls =
  'h-9 w-full rounded-lg border border-slate-200 bg-white px-3 text-sm text-slate-900 shadow-xs outline-none ' +
  'placeholder:text-slate-400 focus:border-[var(--pm-accent)] focus:ring-2 focus:ring-[var(--pm-accent)]/15 ' +
  'disabled:cursor-not-allowed disabled:bg-slate-50 disabled:text-slate-400';

export function Field({ label, hint, children }: { label: ReactNode; hint?: ReactNode; children: ReactNode }) {
  return (
    <label className="block min-w-0">
      <span className="mb-1.5 block text-xs font-medium text-slate-600">{label}</span>
      {children}
      {hint && <span className="mt-1 block text-[11px] text-slate-400">{hint}</span>}
    </label>
  );
}

export function TextInput({ inputRef, className, ...rest }: InputHTMLAttributes<HTMLInputElement> & { inputRef?: Ref<HTMLInputElement> }) {
  return <input ref={inputRef} className={`${inputCls} ${className ?? ''}`} {...rest} />;
}

export function Select({ className, children, ...rest }: SelectHTMLAttributes<HTMLSelectElement>) {
  return (
    <select className={`${inputCls} !pr-1.5 !pl-2.5 ${className ?? ''}`} {...rest}>
      {children}
    </select>
  );
}

/** A checkbox line with a bold label and a lighter explanation after it. */
export function CheckRow({
  checked,
  onChange,
  label,
  hint,
  testId,
}: {
  checked: boolean;
  onChange: (next: boolean) => void;
  label: string;
  hint?: string;
  testId?: string;
}) {
  return (
    <label className="flex cursor-pointer items-start gap-2.5 rounded-lg px-1 py-1.5 text-[13px] leading-5 text-slate-700">
      <input
        type="checkbox"
        className="mt-0.5 h-4 w-4 shrink-0 cursor-pointer accent-[var(--pm-accent)]"
        checked={checked}
        data-testid={testId}
        onChange={(e) => onChange(e.target.checked)}
      />
      <span>
        <span className="font-medium text-slate-800">{label}</span>
        {hint && <span className="text-slate-500">{hint}</span>}
      </span>
    </label>
  );
}

export function Card({ children, className, ...rest }: { children: ReactNode; className?: string; [data: `data-${string}`]: string }) {
  return (
    <section className={`rounded-xl border border-slate-200 bg-white p-4 shadow-xs ${className ?? ''}`} {...rest}>
      {children}
    </section>
  );
}

export function CardTitle({ icon, children, aside }: { icon?: ReactNode; children: ReactNode; aside?: ReactNode }) {
  return (
    <div className="mb-3 flex items-center gap-2">
      {icon && <span className="text-[var(--pm-accent)]">{icon}</span>}
      <h3 className="min-w-0 flex-1 text-sm font-semibold text-slate-800">{children}</h3>
      {aside}
    </div>
  );
}
