// The Feynman intuition of a page no model worked, in English and Japanese: the local rules' lines
// (the analogy, the steps, the misconceptions, the check) in the interface's language, the page's
// own sentences quoted in them, against a real core with no compute plan.
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { expect, keepShot, test } from './fixtures';
import { importedProject, KEYED_VAULT, openReaderApp } from './readerLibrary';

test.use({ vaultFiles: KEYED_VAULT });

const NOTE = [
  '# Gradient descent',
  '',
  'A neural network is a function made of layers of weights.',
  'The loss is defined as the distance between the output and the target.',
  'Training means lowering the loss step by step along the gradient of the loss.',
  '',
].join('\n');

const WANT = {
  en: { step: 'Step 1: ', heading: 'An everyday analogy', rail: 'Study', button: 'Explain This Page' },
  ja: { step: 'ステップ 1：', heading: '身近なたとえ', rail: '学習', button: 'この頁の直観講義を生成' },
} as const;

for (const lang of ['en', 'ja'] as const) {
  test(`the rules' intuition of a page reads in ${lang}`, async ({ page, core, pageErrors }) => {
    test.setTimeout(120_000);
    const {
      docs: [doc],
    } = await importedProject(core, 'Optimisation', 'Notes', (dir) => writeFile(path.join(dir, 'gradient.md'), NOTE));
    await openReaderApp(page, core, lang);
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.getByTestId('nav-rail').getByRole('button', { name: WANT[lang].rail, exact: true }).click();
    const view = page.getByTestId('feynman-view');
    await view.getByTestId('feynman-doc').selectOption(doc.doc_id);
    await view.getByRole('button', { name: WANT[lang].button }).click();
    const intuition = view.getByTestId('feynman-intuition');
    await expect(intuition.getByTestId('feynman-rules-note')).toBeVisible({ timeout: 60_000 });
    await expect(intuition).toContainText(WANT[lang].heading);
    await expect(intuition).toContainText(`${WANT[lang].step}`);
    await expect(intuition).toContainText('The loss is defined as the distance between the output and the target.');
    const shown = await intuition.innerText();
    expect(shown).not.toMatch(/第 1 步|生活类比|一句话本质|误把|如果去掉本页/);
    await keepShot(page, `feynman-rules-${lang}`);
    expect(pageErrors).toEqual([]);
  });
}
