import { clamp } from '../../core/nativeOriginal';

/** Scrolls to the top for the first page, else to the page's share of the whole height. */
export function followPage(el: HTMLElement, pageNo: number, totalPages: number): void {
  if (pageNo <= 1) {
    el.scrollTo({ top: 0, behavior: 'smooth' });
    return;
  }
  if (totalPages > 1) el.scrollTo({ top: el.scrollHeight * clamp((pageNo - 1) / totalPages, 0, 1), behavior: 'smooth' });
}
