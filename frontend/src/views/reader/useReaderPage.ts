import { useEffect, useRef, useState } from 'react';
import { errorKind } from '../../core/coreError';
import { emit, EVENT_CORE_CHANGED, EVENT_DATA_MUTATED, on } from '../../core/eventBus';
import type { PageDetail } from '../../core/pageTypes';
import { errorString, getDocumentPage, readPageImageDataUrl } from '../../core/readerCommands';
import { isNativePage } from '../../core/readerRules';

export interface ReaderPage {
  page: PageDetail | null;
  loading: boolean;
  error: string | null;
  image: string | null;
  imageLoading: boolean;
  /** Shows a page that came back from an edit. */
  replacePage: (page: PageDetail) => void;
}

/** Loads the requested page and its scan; a reply that comes after a newer request is dropped. */
export function useReaderPage(caseId: string | null, docId: string | null, pageNo: number): ReaderPage {
  const [page, setPage] = useState<PageDetail | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [image, setImage] = useState<string | null>(null);
  const [imageLoading, setImageLoading] = useState(false);
  const seqRef = useRef(0);

  useEffect(() => {
    seqRef.current += 1;
    const seq = seqRef.current;
    const live = () => seqRef.current === seq;
    if (!caseId || !docId) {
      setPage(null);
      setImage(null);
      setLoading(false);
      setError(null);
      setImageLoading(false);
      return;
    }
    setLoading(true);
    setError(null);
    getDocumentPage(caseId, docId, pageNo)
      .then((detail) => {
        if (!live()) return;
        setPage(detail);
        setLoading(false);
        if (isNativePage(detail) || !detail.image_rel_path) {
          setImage(null);
          setImageLoading(false);
          return;
        }
        setImage(null);
        setImageLoading(true);
        readPageImageDataUrl(detail.image_rel_path)
          .then((url) => {
            if (live()) setImage(url);
          })
          .catch(() => {
            if (live()) setImage(null);
          })
          .finally(() => {
            if (live()) setImageLoading(false);
          });
      })
      .catch((reason: unknown) => {
        if (!live()) return;
        setError(errorString(reason));
        setLoading(false);
        // Deleted in another window: the lists are read again, and the frame says what went.
        const kind = errorKind(reason);
        if (kind === 'documents.not_found' || kind === 'cases.not_found') emit(EVENT_DATA_MUTATED, { caseId });
      });
  }, [caseId, docId, pageNo]);

  // Another window or tab changed this page's text: its text is read again (the image stays).
  const pageIdRef = useRef<string | null>(null);
  pageIdRef.current = page?.page_id ?? null;
  useEffect(
    () =>
      on(EVENT_CORE_CHANGED, (change) => {
        if (change.command !== 'update_page_verbatim_block' || !caseId || !docId) return;
        if (change.caseId !== caseId || change.pageId !== pageIdRef.current) return;
        const seq = seqRef.current;
        getDocumentPage(caseId, docId, pageNo)
          .then((detail) => {
            if (seqRef.current === seq) setPage(detail);
          })
          .catch(() => {});
      }),
    [caseId, docId, pageNo],
  );

  const replacePage = (next: PageDetail) => setPage(next);
  return { page, loading, error, image, imageLoading, replacePage };
}
