import { useEffect, useMemo, useState } from 'react';
import { client } from '../../core/client';
import type { EvidenceMarks } from '../../core/eventBus';

/** The stored texts the core matched for one term in one document: by page, then by block. */
type DocMarks = Map<number, Map<string, string[]>>;

/**
 * What the reader marks on the shown page: the stored texts the core's search matched for the
 * highlight term in each block of the page (a lexical search of the document), and those the hit
 * that opened the page brought along. The interface matches nothing itself.
 */
export function usePageMarks(
  caseId: string | null,
  docId: string | null,
  pageNo: number | null,
  term: string | null,
  opened: EvidenceMarks | null,
): ReadonlyMap<string, readonly string[]> {
  const [found, setFound] = useState<{ key: string; marks: DocMarks } | null>(null);
  const trimmed = (term ?? '').trim();
  const key = caseId && docId && trimmed ? `${caseId}\u0000${docId}\u0000${trimmed}` : '';
  useEffect(() => {
    if (!key || !caseId || !docId) return;
    let current = true;
    client
      .searchEvidence({ caseId, query: trimmed, mode: 'exact', docId, sectionKey: null, limit: 0 })
      .then((reply) => {
        if (!current) return;
        const marks: DocMarks = new Map();
        for (const hit of reply?.hits ?? []) {
          const texts = Array.isArray(hit.match_texts) ? hit.match_texts : [];
          if (hit.seq_page_num == null || texts.length === 0) continue;
          const page = marks.get(hit.seq_page_num) ?? new Map<string, string[]>();
          page.set(hit.block_id, texts);
          marks.set(hit.seq_page_num, page);
        }
        setFound({ key, marks });
      })
      .catch(() => {
        // A refused or failed search marks nothing beyond what the hit brought.
        if (current) setFound({ key, marks: new Map() });
      });
    return () => {
      current = false;
    };
  }, [key]); // eslint-disable-line react-hooks/exhaustive-deps
  return useMemo(() => {
    const out = new Map<string, readonly string[]>();
    if (found && found.key === key && pageNo != null) for (const [block, texts] of found.marks.get(pageNo) ?? []) out.set(block, texts);
    if (opened && opened.texts.length > 0) out.set(opened.blockId, [...new Set([...(out.get(opened.blockId) ?? []), ...opened.texts])]);
    return out;
  }, [found, key, pageNo, opened]);
}
