// Korean text files in a legacy encoding, written by iconv, imported and shown in Chromium: the
// import stores the Hangul the file holds (found by its words), and the viewer of the original
// names the encoding, marking in the interface's language a choice the bytes leave in doubt.
import { execFileSync } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { expect, test } from './fixtures';
import { call, importFolder, KEYED_VAULT, openReaderApp } from './readerLibrary';

test.use({ vaultFiles: KEYED_VAULT });

// A sentence of the Korean manual page of xz, and a few words of it: the few words read as
// Korean too, but so few of them leave the choice in doubt.
const SENTENCE = '파일 압축을 해제해야 하는 셸 스크립트를 작성할 때, 적절한 인자 값의 사용을 추천드립니다. 이 패키지는 압축 도구를 제공하지만, 설정 파일은 제공하지 않습니다.';
const FEW_WORDS = '패키지는 제공하지만';

function euckr(text: string): Buffer {
  return execFileSync('iconv', ['-f', 'UTF-8', '-t', 'EUC-KR'], { input: Buffer.from(text, 'utf-8') });
}

const DOUBT = { zh: 'EUC-KR (存疑)', en: 'EUC-KR (uncertain)', ja: 'EUC-KR (推定)' } as const;

test('Korean legacy text is stored as Hangul and its encoding is named, doubt marked in each language', async ({ page, core, pageErrors }) => {
  test.setTimeout(150_000);
  const folder = path.join(core.home, 'Korean');
  await mkdir(folder, { recursive: true });
  await writeFile(path.join(folder, 'manual.txt'), euckr(`${SENTENCE}\n`));
  await writeFile(path.join(folder, 'short.txt'), euckr(`${FEW_WORDS}\n`));
  const created = await call<{ id: string }>(core, 'create_case', { name: 'Korean Sources', securityLevel: 'byok' });
  await importFolder(core, created.id, folder, 2);
  const hits = await call<{ total_hits: number }>(core, 'search_evidence', {
    caseId: created.id,
    query: '패키지는 압축 도구를 제공하지만',
    mode: 'exact',
    limit: 5,
  });
  expect(hits.total_hits).toBe(1);

  // Screenshots, in both themes, only when VANTREL_SHOTS names a folder.
  const shots = process.env.VANTREL_SHOTS;
  for (const lang of ['zh', 'en', 'ja'] as const) {
    for (const theme of shots ? (['light', 'dark'] as const) : (['light'] as const)) {
      await openReaderApp(page, core, lang, theme);
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.locator('[data-testid="doc-row"]', { hasText: 'short' }).locator('button').first().click();
      await expect(page.getByTestId('native-text')).toContainText(FEW_WORDS, { timeout: 15_000 });
      await expect(page.getByTestId('native-text-encoding')).toContainText(DOUBT[lang]);
      if (shots) await page.screenshot({ path: path.join(shots, `korean-short-${lang}-${theme}.png`) });
      await page.locator('[data-testid="doc-row"]', { hasText: 'manual' }).locator('button').first().click();
      await expect(page.getByTestId('native-text')).toContainText('제공하지만', { timeout: 15_000 });
      await expect(page.getByTestId('native-text-encoding')).toHaveText(/· EUC-KR\)$/);
    }
  }
  expect(pageErrors).toEqual([]);
});
