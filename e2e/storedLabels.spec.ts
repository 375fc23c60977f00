// A Word file's comment is stored with the import's Chinese label (what search, citations and
// exports read); the reader shows the label in the interface's language, through the real core.
import path from 'node:path';
import { expect, keepShot, test } from './fixtures';
import { importedProject, openReaderApp } from './readerLibrary';
import { DOCX_XML, writeZip } from './sourceFiles';

const W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';
const REL = 'http://schemas.openxmlformats.org/package/2006/relationships';
const COMMENTED = {
  ...DOCX_XML,
  '[Content_Types].xml': DOCX_XML['[Content_Types].xml'].replace(
    '</Types>',
    '<Override PartName="/word/comments.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml"/></Types>',
  ),
  'word/_rels/document.xml.rels': `<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="${REL}"><Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments" Target="comments.xml"/></Relationships>`,
  'word/comments.xml': `<?xml version="1.0" encoding="UTF-8"?><w:comments xmlns:w="${W}"><w:comment w:id="0" w:author="Ann"><w:p><w:r><w:t>see page 3</w:t></w:r></w:p></w:comment></w:comments>`,
  'word/document.xml': `<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="${W}"><w:body><w:p><w:commentRangeStart w:id="0"/><w:r><w:t>Literature review draft</w:t></w:r><w:commentRangeEnd w:id="0"/><w:r><w:commentReference w:id="0"/></w:r></w:p></w:body></w:document>`,
};

const WANT = { zh: '批注（Ann）：see page 3', en: 'Comment (Ann): see page 3', ja: 'コメント（Ann）：see page 3' } as const;

for (const lang of ['zh', 'en', 'ja'] as const) {
  test(`a comment's label in the reader in ${lang}`, async ({ page, core, pageErrors }) => {
    test.setTimeout(90_000);
    await importedProject(core, 'Drafts', 'Drafts', async (dir) => writeZip(path.join(dir, 'review.docx'), COMMENTED));
    await openReaderApp(page, core, lang, lang === 'en' ? 'dark' : 'light');
    await page.setViewportSize({ width: 1280, height: 800 });
    const texts = page.getByTestId('block-text');
    await expect(texts.filter({ hasText: 'see page 3' })).toHaveText(WANT[lang], { timeout: 30_000 });
    if (lang !== 'zh') expect(await page.locator('main').innerText()).not.toContain('批注');
    await keepShot(page, `stored-label-${lang}`);
    expect(pageErrors).toEqual([]);
  });
}
