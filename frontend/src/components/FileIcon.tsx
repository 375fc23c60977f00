import { FileSpreadsheet, FileText, Film, Image, Music } from 'lucide-react';
import { fileIconKind } from '../core/literature';

interface FileIconProps {
  doc: { file_name?: string | null; file_rel_path?: string | null; doc_title?: string | null };
  active: boolean;
}

const ICONS = { image: Image, sheet: FileSpreadsheet, music: Music, film: Film, text: FileText } as const;

/** A document's icon by its file extension. */
export function FileIcon({ doc, active }: FileIconProps) {
  const Icon = ICONS[fileIconKind(doc)];
  const tone = active ? 'text-[var(--pm-text)]' : 'text-slate-500 group-hover:text-slate-700';
  return <Icon className={`h-3.5 w-3.5 shrink-0 ${tone}`} aria-hidden />;
}
