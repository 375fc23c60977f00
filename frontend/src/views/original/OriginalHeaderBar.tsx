import { ExternalLink } from 'lucide-react';
import type { ReactNode } from 'react';
import { useLang } from '../../hooks/useLang';

interface OriginalHeaderBarProps {
  ext: string;
  fileName: string;
  openTitle: string;
  onOpen: () => void;
  children?: ReactNode;
}

/** The bar above an original: its type chip, its name, extra controls and "open externally". */
export function OriginalHeaderBar({ ext, fileName, openTitle, onOpen, children }: OriginalHeaderBarProps) {
  const { tr } = useLang();
  return (
    <div className="flex shrink-0 items-center gap-2 border-b border-slate-200 bg-white px-3 py-1.5 text-xs text-slate-700">
      <span className="rounded bg-slate-100 px-1.5 py-0.5 font-mono text-[10.5px] font-semibold text-slate-700 uppercase">{ext}</span>
      <span className="min-w-0 truncate font-medium" title={fileName}>
        {fileName}
      </span>
      <span className="ml-auto flex shrink-0 items-center gap-1.5">
        {children}
        <button type="button" onClick={onOpen} title={openTitle} className="flex items-center gap-1 rounded-md border border-slate-200 px-2 py-0.5 text-slate-700 hover:bg-slate-50" data-testid="native-open-external">
          <ExternalLink className="h-3 w-3" aria-hidden />
          {tr('外部打开', 'Open', '外部で開く')}
        </button>
      </span>
    </div>
  );
}
