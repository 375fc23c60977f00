// The one way a success line names a file the program wrote: its full path, and a button that
// shows the file's folder in the desktop's file manager (hidden where nothing could show it).
import { FolderOpen } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { client } from '../core/client';
import { failureMessage as errorText } from '../core/coreError';
import { useCanReveal } from '../hooks/useCanReveal';
import { useLang } from '../hooks/useLang';

/** A success message and the file it names. */
export interface WrittenFileNote {
  text: string;
  path: string;
}


/** The path (unless `text` already names it), after `text`, with the reveal button. */
export function WrittenFile({ path, text, children, className, testId }: { path: string; text?: ReactNode; children?: ReactNode; className?: string; testId?: string }) {
  const { tr } = useLang();
  const revealable = useCanReveal();
  const [error, setError] = useState<string | null>(null);
  const named = typeof text === 'string' && text.includes(path);
  return (
    <div className={className} data-testid={testId}>
      {text !== undefined && <p>{text}</p>}
      {!named && (
        <p className="break-all font-mono" data-testid="written-file-path">
          {path}
        </p>
      )}
      {children}
      {revealable && (
        <button
          type="button"
          className="mt-1 inline-flex items-center gap-1 font-medium text-indigo-700 underline underline-offset-2"
          onClick={() => {
            setError(null);
            void client.revealInFinder({ path }).catch((reason) => setError(errorText(reason)));
          }}
          data-testid="written-file-reveal"
        >
          <FolderOpen className="h-3.5 w-3.5" aria-hidden />
          {tr('在文件夹中显示', 'Show in folder', 'フォルダーで表示')}
        </button>
      )}
      {error && (
        <p role="alert" className="text-rose-700">
          {error}
        </p>
      )}
    </div>
  );
}
