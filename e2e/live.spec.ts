// The live companion in Chromium against a real core: Chromium's fake microphone plays recorded
// speech, the panel cuts it into in-memory PCM frames, the core posts them to a loopback speech
// service (a real HTTP server on 127.0.0.1), matches the answer to a page and the reader follows.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import type { Page } from '@playwright/test';
import { expect, keepShot, test as base } from './fixtures';
import { call, openLibrary, openReaderApp, PDF_PAGES, type Library } from './readerLibrary';
import { wav16k } from './sourceFiles';

const SPEECH = '/usr/share/pocketsphinx/test/data/goforward.raw';
const SPEECH_SERVER = path.join(import.meta.dirname, '../tests/live_audio/fixtures/speech_server.py');
// The level is named by its label; its code only on the detail line.
const LOCAL_ONLY_TEXT = '当前课题的保密级别为「本地绝密」，实时伴学仅允许连接本机离线语音服务 (127.0.0.1 / localhost)，已拦截外网请求。\n详情：保密级别 local_only';
const LOCAL_ONLY_TEXT_EN =
  'This project\'s level is "Local Only": the live companion may reach only a speech service on this computer (127.0.0.1 / localhost). The request to an outside address was blocked.\nDetails: level local_only';

// The microphone's recording: 16 kHz mono PCM16 speech in a WAV file, which Chromium plays in a loop.
function speechWav(): string {
  const file = path.join(mkdtempSync(path.join(tmpdir(), 'vantrel-e2e-mic-')), 'speech.wav');
  writeFileSync(file, wav16k(readFileSync(SPEECH)));
  return file;
}

interface SpeechServer {
  url: string;
  cue: (body: unknown) => Promise<void>;
  /** Requests received since the last call. */
  requests: () => Promise<{ path: string; headers: Record<string, string>; body: string }[]>;
  stop: () => void;
}

async function startSpeechServer(): Promise<SpeechServer> {
  const child: ChildProcess = spawn('python3', [SPEECH_SERVER], { stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise<string>((resolve, reject) => {
    createInterface({ input: child.stdout! }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`speech server exited (${code})`)));
  });
  const base = `http://127.0.0.1:${(JSON.parse(line) as { port: number }).port}`;
  const control = async (name: string, body: unknown) => {
    const response = await fetch(`${base}/_control/${name}`, { method: 'POST', body: JSON.stringify(body) });
    return response.json();
  };
  return {
    url: base,
    cue: async (body) => void (await control('cue', { status: 200, body: JSON.stringify(body), content_type: 'application/json' })),
    requests: async () => ((await control('requests', {})) as { requests: never[] }).requests,
    stop: () => child.kill('SIGTERM'),
  };
}

const test = base.extend<object, { library: Library; speech: SpeechServer }>({
  library: [
    async ({}, use) => {
      const library = await openLibrary();
      try {
        await use(library);
      } finally {
        await library.stop();
      }
    },
    { scope: 'worker', timeout: 180_000 },
  ],
  speech: [
    async ({}, use) => {
      const server = await startSpeechServer();
      try {
        await use(server);
      } finally {
        server.stop();
      }
    },
    { scope: 'worker' },
  ],
});

test.describe.configure({ mode: 'serial' });
test.use({
  permissions: ['microphone'],
  launchOptions: {
    executablePath: process.env.CHROMIUM_BIN ?? '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--use-fake-ui-for-media-stream',
      '--use-fake-device-for-media-stream',
      `--use-file-for-fake-audio-capture=${speechWav()}`,
      '--autoplay-policy=no-user-gesture-required',
    ],
  },
});

const liveShot = keepShot;

async function openPanel(page: Page) {
  await page.getByTestId('live-companion-toggle').click();
  await expect(page.getByTestId('live-companion-panel')).toBeVisible({ timeout: 15_000 });
}

async function setEndpoint(page: Page, url: string) {
  if ((await page.getByTestId('live-settings').count()) === 0) await page.getByTestId('live-settings-toggle').click();
  await page.getByTestId('live-endpoint').fill(url);
}

function deckCards(dbPath: string, front: string, deck = '课堂伴学疑难卡组'): number {
  const out = execFileSync('python3', [
    '-c',
    'import sqlite3,sys\nc=sqlite3.connect(sys.argv[1])\nprint(c.execute("SELECT count(*) FROM academic_flashcards WHERE deck_name = ? AND instr(front_md, ?) > 0", (sys.argv[2], sys.argv[3])).fetchone()[0])',
    dbPath,
    deck,
    front,
  ]);
  return Number(out.toString().trim());
}

/** A new project, which becomes the newest, the one the interface opens first. */
async function newProject(library: Library, name: string, securityLevel: string): Promise<void> {
  await call(library.core, 'create_case', {
    name,
    caseNumber: null,
    securityLevel,
    practiceArea: 'general',
    clientSide: 'na',
    filingProfile: null,
    sourceDir: null,
    groupName: null,
    trialStage: null,
  });
}

const scrubbed = async (page: Page) => Number(/\d+/.exec((await page.getByTestId('live-scrubbed').textContent()) ?? '')?.[0] ?? -1);

test('speech from the microphone becomes a matched segment, the reader turns to its page, and Pause ends the session', async ({ page, library, speech, pageErrors }) => {
  test.setTimeout(120_000);
  await speech.requests();
  await speech.cue({ text: PDF_PAGES[1] });
  await openReaderApp(page, library.core, 'zh');
  await openPanel(page);
  await setEndpoint(page, `${speech.url}/inference`);
  await page.getByTestId('live-start').click();
  await expect(page.getByTestId('live-pause')).toBeVisible();

  // The first frame (about 4.6 s of speech) comes back as the page-2 sentence with its badge.
  const segment = page.getByTestId('live-segment').first();
  await expect(segment.getByTestId('live-segment-text')).toHaveText(PDF_PAGES[1], { timeout: 45_000 });
  await expect(segment.getByTestId('live-segment-badge')).toHaveText(/《attention》.*2/);
  await expect(page.getByTestId('live-anchor-badge')).toHaveText(/《attention》.*2/);
  await expect(page.getByTestId('reader-title')).toHaveText('attention', { timeout: 15_000 });
  await expect(page.getByTestId('badge-seq')).toHaveText('物理 P2');

  // Each frame is scrubbed after it is sent: the counter grows with the next one.
  await expect(page.getByTestId('live-scrubbed')).toHaveText(/^已清除 \d+ 段声音$/);
  const first = await scrubbed(page);
  expect(first).toBeGreaterThanOrEqual(1);
  await expect.poll(() => scrubbed(page), { timeout: 45_000 }).toBeGreaterThan(first);

  // What reached the service: multipart WAV frames of 16 kHz mono audio, no key, no model for /inference.
  const requests = await speech.requests();
  expect(requests.length).toBeGreaterThanOrEqual(2);
  const body = Buffer.from(requests[0].body, 'base64');
  expect(requests[0].headers['content-type']).toMatch(/^multipart\/form-data; boundary=----pmLiveMemBoundary[0-9a-f]{32}$/);
  expect(requests[0].headers.authorization).toBeUndefined();
  const wavAt = body.indexOf('RIFF');
  expect(wavAt).toBeGreaterThan(0);
  expect(body.readUInt32LE(wavAt + 24)).toBe(16000);
  expect(body.readUInt16LE(wavAt + 22)).toBe(1);
  expect(body.readUInt32LE(wavAt + 40)).toBeGreaterThanOrEqual(72000 * 2);
  expect(body.includes('name="language"\r\n\r\nzh\r\n')).toBe(true);

  await page.getByTestId('live-pause').click();
  await expect(page.getByTestId('live-start')).toBeVisible();
  // The button turns at once; the session's end reaches the core with the stop command after it.
  const status = () => call<{ active: boolean; buffered_frames: number; zeroized_frames: number }>(library.core, 'get_live_audio_status');
  await expect.poll(async () => (await status()).active, { timeout: 10_000 }).toBe(false);
  expect((await status()).buffered_frames).toBe(0);
  await expect(page.getByTestId('live-companion-panel')).not.toHaveAttribute('data-listening');
  expect(pageErrors).toEqual([]);
});

const LANGS = [
  { lang: 'zh', title: '课堂 / 组会实时伴学副驾', start: '开启静音伴学', flag: '标疑难', wrap: '下课/散会一键沉淀', digest: '本次课堂/组会三合一沉淀', deck: '课堂伴学疑难卡组' },
  { lang: 'en', title: 'Live Lecture & Seminar Companion', start: 'Start Live', flag: 'Flag', wrap: 'Wrap-Up Session', digest: 'Session Wrap-Up Digest', deck: 'Lecture difficult points' },
  { lang: 'ja', title: '講義・ゼミ リアルタイム伴走アシスタント', start: '伴走を開始', flag: '難所に印', wrap: '終了してワンクリックでまとめ', digest: '今回の講義・ゼミまとめ（3 点セット）', deck: '講義の難所カード' },
] as const;

for (const { lang, title, start, flag, wrap, digest, deck } of LANGS) {
  test(`typed notes, a flag and the wrap-up in ${lang}`, async ({ page, library, pageErrors }) => {
    test.setTimeout(90_000);
    const theme = lang === 'en' ? 'dark' : 'light';
    await openReaderApp(page, library.core, lang, theme);
    // The shared library's first project is the one with the documents.
    await expect(page.getByTestId('live-companion-toggle')).toBeEnabled();
    await openPanel(page);
    const panel = page.getByTestId('live-companion-panel');
    await expect(panel.getByRole('heading', { name: title })).toBeVisible();
    await expect(panel.getByTestId('live-start')).toHaveText(start);
    const note = `positional encodings word order ${lang}`;
    await panel.getByTestId('live-note').fill(note);
    await panel.getByTestId('live-note').press('Enter');
    const segment = panel.getByTestId('live-segment').last();
    await expect(segment.getByTestId('live-segment-badge')).toHaveText(/《attention》.*3/, { timeout: 30_000 });
    await expect(page.getByTestId('badge-seq')).toHaveText(/3/);
    await segment.getByTestId('live-segment-flag').click();
    await expect(segment.getByTestId('live-segment-flag')).toHaveAttribute('aria-pressed', 'true');
    await expect(segment.getByTestId('live-segment-flag')).not.toHaveText(flag);
    await panel.getByTestId('live-wrap-up').click();
    await expect(panel.getByTestId('live-wrap-up')).toHaveText(wrap);
    await expect(panel.getByTestId('live-digest')).toContainText(digest, { timeout: 30_000 });
    await expect(panel.getByTestId('live-digest-item')).toHaveCount(3);
    await expect(panel.getByTestId('live-digest-cards')).toContainText('1');
    // The line names the deck the cards went into, as the core named it.
    await expect(panel.getByTestId('live-digest-cards')).toContainText(deck);
    // The flagged point's card is in the deck, named in the interface's language.
    expect(deckCards(library.dbPath, note, deck)).toBe(1);
    if (lang === 'en') {
      // On this English screen the 30-second explanation when no model is asked is English too.
      await expect.poll(async () => (await call<{ ui_lang: string }>(library.core, 'get_settings')).ui_lang, { timeout: 15_000 }).toBe('en');
      const anchor = await call<{ primary_anchor: { doc_id: string; seq_page_num: number } }>(library.core, 'match_live_companion_utterance', { caseId: library.caseId, utteranceText: note, limit: 3 });
      const explained = await call<{ quick_explain: string }>(library.core, 'generate_live_feynman_quick_explain', {
        caseId: library.caseId, docId: anchor.primary_anchor.doc_id, pageNo: anchor.primary_anchor.seq_page_num, utteranceText: note, useLlm: false,
      });
      expect(explained.quick_explain).toContain('> Just said in class: ' + note);
      expect(explained.quick_explain).toContain('_No language model is set up:');
      expect(explained.quick_explain).not.toMatch(/老师刚讲到|这一页|未配置/);
    }
    await keepShot(page, `live-digest-${lang}-${theme}`);
    await expect(panel.getByTestId('live-digest-page').first()).toContainText('attention');
    if (process.env.LIVE_SHOTS) {
      for (const t of ['light', 'dark'] as const) {
        await page.evaluate((mode) => {
          localStorage.setItem('pm_theme_mode_v1', mode);
          document.documentElement.classList.toggle('dark', mode === 'dark');
        }, t);
        await page.screenshot({ path: path.join(process.env.LIVE_SHOTS, `live-${lang}-${t}.png`) });
      }
    }
    expect(pageErrors).toEqual([]);
  });
}

// Last: the new project becomes the newest, which the interface opens first.
test('a local-only project refuses a public endpoint and a loopback-looking one with user information, sending nothing', async ({ page, library, speech }) => {
  test.setTimeout(90_000);
  await newProject(library, 'Closed Seminar', 'local_only');
  await speech.requests();
  await page.addInitScript(() => localStorage.setItem('pm_ui_lang_v1', 'zh'));
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(library.core.url);
  await expect(page.getByTestId('live-companion-toggle')).toBeEnabled({ timeout: 15_000 });
  await expect(page.getByText('Closed Seminar').first()).toBeVisible();
  await openPanel(page);
  const port = new URL(speech.url).port;

  for (const url of ['https://speech.example.org/v1/audio/transcriptions', `http://127.0.0.1:${port}@speech.example.org/inference`]) {
    await setEndpoint(page, url);
    const before = await call<{ zeroized_frames: number; zeroized_bytes: number }>(library.core, 'get_live_audio_status');
    await page.getByTestId('live-start').click();
    await expect(page.getByTestId('live-pause')).toBeVisible();
    await expect(page.getByTestId('live-scrubbed')).toHaveText(`已清除 ${before.zeroized_frames} 段声音`);
    await expect(page.getByTestId('live-error')).toHaveText(LOCAL_ONLY_TEXT, { timeout: 45_000, useInnerText: true });
    await liveShot(page, 'refusal-live-zh-light');
    // The refused frame was never decoded or sent: the counters stay.
    await expect(page.getByTestId('live-scrubbed')).toHaveText(`已清除 ${before.zeroized_frames} 段声音`);
    const after = await call<{ active: boolean; zeroized_frames: number; zeroized_bytes: number }>(library.core, 'get_live_audio_status');
    expect(after).toMatchObject({ active: true, zeroized_frames: before.zeroized_frames, zeroized_bytes: before.zeroized_bytes });
    await page.getByTestId('live-pause').click();
    await expect(page.getByTestId('live-start')).toBeVisible();
  }
  // In English the refusal names the level in English words; the code stays on the detail line.
  await page.addInitScript(() => localStorage.setItem('pm_ui_lang_v1', 'en'));
  await page.reload();
  await expect(page.locator('html')).toHaveAttribute('lang', 'en');
  await expect(page.getByTestId('live-companion-toggle')).toBeEnabled({ timeout: 15_000 });
  await openPanel(page);
  await setEndpoint(page, 'https://speech.example.org/v1/audio/transcriptions');
  await page.getByTestId('live-start').click();
  await expect(page.getByTestId('live-error')).toHaveText(LOCAL_ONLY_TEXT_EN, { timeout: 45_000, useInnerText: true });
  await liveShot(page, 'refusal-live-en-light');
  await page.getByTestId('live-pause').click();
  // In Japanese, on the dark theme, the same: the user's words first, the code below.
  await page.addInitScript(() => {
    localStorage.setItem('pm_ui_lang_v1', 'ja');
    localStorage.setItem('pm_theme_mode_v1', 'dark');
  });
  await page.reload();
  await page.setViewportSize({ width: 1280, height: 800 });
  await expect(page.locator('html')).toHaveAttribute('lang', 'ja');
  await expect(page.getByTestId('live-companion-toggle')).toBeEnabled({ timeout: 15_000 });
  await openPanel(page);
  await setEndpoint(page, 'https://speech.example.org/v1/audio/transcriptions');
  await page.getByTestId('live-start').click();
  const refused = page.getByTestId('live-error');
  await expect(refused).toContainText('詳細：機密レベル local_only', { timeout: 45_000 });
  const [head, detail, ...rest] = (await refused.innerText()).split('\n');
  expect(head).toContain('「完全ローカル」');
  expect(head).toMatch(/[\u3040-\u30ff]/);
  expect(head).not.toMatch(/local_only|LOCAL_ONLY|实时伴学/);
  expect(detail).toBe('詳細：機密レベル local_only');
  expect(rest).toEqual([]);
  await liveShot(page, 'refusal-live-ja-dark');
  await page.getByTestId('live-pause').click();
  expect(await speech.requests()).toEqual([]);
});

// Last again (the newest project opens first): a project whose level admits any host, whose
// speech addresses are refused for what they are, in each language on both themes at 1280×800.
test('a speech address that is not http(s), and a key over plain http to a public host, are refused in the user\'s words, the address on the details line', async ({ page, library, speech }) => {
  test.setTimeout(180_000);
  await newProject(library, 'Open Seminar', 'saas');
  await speech.requests();
  const port = new URL(speech.url).port;
  // 0.0.0.0 reads as a public host and reaches only this machine: a key sent there would reach the
  // speech server here, which would have seen the request.
  const notHttp = { url: `ftp://127.0.0.1:${port}/inference`, key: '' };
  const plainKey = { url: `http://0.0.0.0:${port}/v1`, key: 'sk-live-0000' };
  const HEAD = {
    notHttp: {
      zh: 'ASR 服务地址必须以 http:// 或 https:// 开头',
      en: 'The speech recognition address must begin with http:// or https://',
      ja: '音声認識サービスのアドレスは http:// または https:// で始めてください',
    },
    plainKey: {
      zh: 'ASR 服务地址为公网明文 http:// 地址，已拒绝发送 API Key，请改用 https://',
      en: 'The speech recognition address is a plain http:// address on the public network, so the API key was not sent. Use https:// instead',
      ja: '音声認識サービスのアドレスが公開ネットワーク上の暗号化されない http:// アドレスのため、API キーは送信しませんでした。https:// を使ってください',
    },
  } as const;
  const DETAILS = { zh: '详情：', en: 'Details: ', ja: '詳細：' } as const;
  const walk = [
    ['notHttp', 'zh', 'light'],
    ['notHttp', 'en', 'dark'],
    ['notHttp', 'ja', 'light'],
    ['plainKey', 'zh', 'dark'],
    ['plainKey', 'en', 'light'],
    ['plainKey', 'ja', 'dark'],
  ] as const;
  await page.setViewportSize({ width: 1280, height: 800 });
  for (const [which, lang, theme] of walk) {
    const address = which === 'notHttp' ? notHttp : plainKey;
    await page.addInitScript(
      ([l, t]) => {
        localStorage.setItem('pm_ui_lang_v1', l);
        localStorage.setItem('pm_theme_mode_v1', t);
      },
      [lang, theme],
    );
    await page.goto(library.core.url);
    await expect(page.locator('html')).toHaveAttribute('lang', lang === 'zh' ? 'zh-CN' : lang);
    await expect(page.getByTestId('live-companion-toggle')).toBeEnabled({ timeout: 15_000 });
    await expect(page.getByText('Open Seminar').first()).toBeVisible();
    await openPanel(page);
    await setEndpoint(page, address.url);
    await page.getByTestId('live-api-key').fill(address.key);
    await page.getByTestId('live-start').click();
    const refused = page.getByTestId('live-error');
    await expect(refused).toContainText(DETAILS[lang], { timeout: 45_000 });
    const lines = (await refused.innerText()).split('\n');
    expect(lines, `${which} ${lang} ${theme}`).toEqual([HEAD[which][lang], `${DETAILS[lang]}${address.url}`]);
    expect(lines.join('\n')).not.toContain('sk-live');
    await liveShot(page, `refusal-live-${which === 'notHttp' ? 'scheme' : 'key'}-${lang}-${theme}`);
    await page.getByTestId('live-pause').click();
    await expect(page.getByTestId('live-start')).toBeVisible();
  }
  expect(await speech.requests()).toEqual([]);
});
