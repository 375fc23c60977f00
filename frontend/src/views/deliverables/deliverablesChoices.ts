// The deliverables panel's choices, held by the application root so that they survive closing and
// reopening the export dialog. Kept apart from the panel, whose code loads with the dialog.
import { useEffect, useState } from 'react';
import type { WrittenFileNote } from '../../components/WrittenFile';
import type { CaseSummary } from '../../frame/types';
import { initialStyle, type DeliverableFormat, type DeliverableKind } from '../../core/studyRules';

export interface DeliverablesChoices {
  kind: DeliverableKind;
  style: string;
  format: DeliverableFormat;
  success: WrittenFileNote | null;
  setKind: (kind: DeliverableKind) => void;
  setStyle: (style: string) => void;
  setFormat: (format: DeliverableFormat) => void;
  setSuccess: (note: WrittenFileNote | null) => void;
}

/** The panel's choices, kept by the export dialog's component across openings. The style starts
 * on the project's citation style and follows it when the project or its style changes (also
 * when the projects load after the panel was set up); the user's own choice stands until then. */
export function useDeliverablesChoices(activeCase: CaseSummary | null): DeliverablesChoices {
  const [kind, setKind] = useState<DeliverableKind>('annotated_bibliography');
  const projectStyle = initialStyle(activeCase?.citation_style);
  const [style, setStyle] = useState(projectStyle);
  useEffect(() => setStyle(projectStyle), [activeCase?.id, projectStyle]);
  const [format, setFormat] = useState<DeliverableFormat>('docx');
  const [success, setSuccess] = useState<WrittenFileNote | null>(null);
  return { kind, style, format, success, setKind, setStyle, setFormat, setSuccess };
}
