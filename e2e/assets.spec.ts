// How the page comes to the browser: the main script brotli-compressed as prepared at build time
// and, on the next load, from the browser's cache without a request; the page itself is checked
// again each time and may not be framed; an unknown file name is not answered with the page.
import { expect, openApp, test } from './fixtures';

const MAIN_SCRIPT = /\/assets\/index-[^/]+\.js$/;

test('the main script comes compressed once and then from the cache', async ({ page, core }) => {
  const script = page.waitForResponse((r) => MAIN_SCRIPT.test(r.url()));
  const pageResponse = await page.goto(core.url);
  const headers = (await script).headers();
  expect(headers['content-encoding']).toBe('br');
  expect(headers['cache-control']).toBe('public, max-age=31536000, immutable');
  expect(pageResponse!.headers()['cache-control']).toBe('no-cache');
  expect(pageResponse!.headers()['x-frame-options']).toBe('DENY');
  expect(pageResponse!.headers()['content-security-policy']).toContain("frame-ancestors 'none'");
  await openApp(page, core);

  await page.reload();
  await expect(page.getByTestId('welcome')).toBeVisible();
  const entry = await page.evaluate((pattern) => {
    const e = performance.getEntriesByType('resource').find((r) => new RegExp(pattern).test(r.name)) as PerformanceResourceTiming | undefined;
    return e ? { transferSize: e.transferSize, decodedBodySize: e.decodedBodySize } : null;
  }, MAIN_SCRIPT.source);
  expect(entry).not.toBeNull();
  expect(entry!.transferSize, 'served from the cache').toBe(0);
  expect(entry!.decodedBodySize).toBeGreaterThan(100_000);

  const missing = await page.request.get(`${core.origin}/assets/index-gone0000.js`);
  expect(missing.status()).toBe(404);
});
