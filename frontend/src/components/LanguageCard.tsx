import { Languages } from 'lucide-react';
import { useLang } from '../hooks/useLang';

// The interface-language card of the settings dialog's compute tab. A click switches at once;
// the dialog's save plays no part.
export function LanguageCard() {
  const { lang, languages, setLang, tr } = useLang();
  return (
    <section
      className="flex items-center gap-3 rounded-xl border px-4 py-3"
      style={{ borderColor: 'var(--pm-border)', background: 'var(--pm-surface)' }}
      data-testid="language-card"
    >
      <span
        className="flex h-8 w-8 shrink-0 items-center justify-center rounded-lg"
        style={{ background: 'var(--pm-accent-soft)', color: 'var(--pm-accent)' }}
      >
        <Languages className="h-4 w-4" aria-hidden />
      </span>
      <div className="min-w-0 flex-1">
        <h3 className="text-sm font-semibold" style={{ color: 'var(--pm-text)' }}>
          {tr('软件界面语言', 'Interface Language', 'ソフトウェア表示言語')}
        </h3>
        <p className="hidden truncate text-xs sm:block" style={{ color: 'var(--pm-text-secondary)' }}>
          {tr(
            '即时切换全局菜单、提示与内置 AI 回复语言',
            'Instantly switches UI labels & default AI response language',
            '画面表示および内蔵AIの応答言語を即座に切替',
          )}
        </p>
      </div>
      <div
        role="radiogroup"
        aria-label={tr('软件界面语言', 'Interface Language', 'ソフトウェア表示言語')}
        className="flex shrink-0 rounded-lg border p-0.5"
        style={{ borderColor: 'var(--pm-border)', background: 'var(--pm-sidebar)' }}
      >
        {languages.map((record) => {
          const active = record.id === lang;
          return (
            <button
              key={record.id}
              type="button"
              role="radio"
              aria-checked={active}
              onClick={() => setLang(record.id)}
              className={`rounded-md px-3 py-1 text-xs transition-colors ${active ? 'font-semibold shadow-sm' : 'hover:opacity-80'}`}
              style={
                active
                  ? { background: 'var(--pm-surface)', color: 'var(--pm-accent)' }
                  : { color: 'var(--pm-text-secondary)' }
              }
            >
              {record.nativeName}
            </button>
          );
        })}
      </div>
    </section>
  );
}
