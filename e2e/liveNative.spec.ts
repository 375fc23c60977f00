// The live companion's offline recognizer in Chromium against a real core: speech played into a
// private PulseAudio null sink (the core's microphone) arrives in the panel as segments; Pause
// leaves no recording stream; with no sound server the panel shows the device error.
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { chmod, mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import type { Page } from '@playwright/test';
import { expect, launchCore, test } from './fixtures';
import { call } from './readerLibrary';

const run = promisify(execFile);
const SPEECH = '/usr/share/pocketsphinx/test/data/goforward.raw';

interface Pulse {
  server: string;
  sourceOutputs: () => Promise<number>;
  play: () => Promise<void>;
  stop: () => Promise<void>;
}

async function startPulse(): Promise<Pulse> {
  const dir = await mkdtemp(path.join(tmpdir(), 'vantrel-e2e-pulse-'));
  const rt = path.join(dir, 'rt');
  await mkdir(rt, { recursive: true });
  await chmod(rt, 0o700);
  const socket = path.join(dir, 'pa.sock');
  const server = `unix:${socket}`;
  const child: ChildProcess = spawn(
    'pulseaudio',
    ['-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '--system=no', '--log-target=stderr', '--log-level=error',
      '-L', `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
      '-L', 'module-null-sink sink_name=vt_null rate=16000 channels=1'],
    { env: { ...process.env, HOME: dir, XDG_RUNTIME_DIR: rt, XDG_CONFIG_HOME: path.join(dir, 'config') }, stdio: 'ignore' },
  );
  const pactl = (...args: string[]) => run('pactl', [`--server=${server}`, ...args]);
  await expect.poll(async () => pactl('info').then(() => true, () => false), { timeout: 30_000 }).toBe(true);
  return {
    server,
    sourceOutputs: async () => (await pactl('list', 'short', 'source-outputs')).stdout.split('\n').filter((l) => l.trim().length > 0).length,
    play: async () =>
      void (await run('paplay', [`--server=${server}`, '--device=vt_null', '--raw', '--format=s16le', '--rate=16000', '--channels=1', SPEECH])),
    stop: async () => {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
      await rm(dir, { recursive: true, force: true });
    },
  };
}

// The interface language is the recognizer's: English, whose model Debian ships (a Chinese
// interface without a Chinese model gets the missing-model error instead).
async function openNativePanel(page: Page, url: string) {
  await page.addInitScript(() => localStorage.setItem('pm_ui_lang_v1', 'en'));
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(url);
  await expect(page.getByTestId('live-companion-toggle')).toBeEnabled({ timeout: 15_000 });
  await page.getByTestId('live-companion-toggle').click();
  await expect(page.getByTestId('live-companion-panel')).toBeVisible({ timeout: 15_000 });
  await page.getByTestId('live-settings-toggle').click();
  await page.getByTestId('live-mode-native').click();
  await expect(page.getByTestId('live-mode-native')).toHaveAttribute('aria-pressed', 'true');
}

const NEW_CASE = { caseNumber: null, securityLevel: 'byok', practiceArea: 'general', clientSide: 'na', filingProfile: null, sourceDir: null, groupName: null, trialStage: null };

test('speech played into the default source arrives as segments; Pause leaves no recording stream', async ({ page, pageErrors }) => {
  test.setTimeout(120_000);
  const pulse = await startPulse();
  const launched = await launchCore({}, { PULSE_SERVER: pulse.server, PULSE_SOURCE: 'vt_null.monitor' });
  try {
    await call(launched.core, 'create_case', { name: 'Lecture', ...NEW_CASE });
    await openNativePanel(page, launched.core.url);
    await page.getByTestId('live-start').click();
    await expect(page.getByTestId('live-pause')).toBeVisible();
    await expect.poll(() => pulse.sourceOutputs(), { timeout: 15_000 }).toBe(1);

    await pulse.play();
    await expect(page.getByTestId('live-segment-text').first()).toHaveText(/go forward/, { timeout: 45_000 });
    await expect(page.getByTestId('live-scrubbed')).toHaveText(/^(?:1 audio clip|(?:[2-9]|[1-9]\d+) audio clips) cleared$/);

    await page.getByTestId('live-pause').click();
    await expect(page.getByTestId('live-start')).toBeVisible();
    await expect.poll(() => pulse.sourceOutputs(), { timeout: 15_000 }).toBe(0);
    const status = await call<{ active: boolean; buffered_frames: number }>(launched.core, 'get_live_audio_status');
    expect(status).toMatchObject({ active: false, buffered_frames: 0 });
    expect(pageErrors).toEqual([]);
  } finally {
    await launched.stop();
    await pulse.stop();
  }
});

test('with no sound server the panel shows the device error and stops listening', async ({ page }) => {
  test.setTimeout(90_000);
  const nowhere = await mkdtemp(path.join(tmpdir(), 'vantrel-e2e-nopulse-'));
  const launched = await launchCore({}, { PULSE_SERVER: `unix:${path.join(nowhere, 'no.sock')}` });
  try {
    await call(launched.core, 'create_case', { name: 'Lecture', ...NEW_CASE });
    await openNativePanel(page, launched.core.url);
    await page.getByTestId('live-start').click();
    // The interface is in English: the missing microphone is said in English.
    await expect(page.getByTestId('live-error')).toHaveText('No microphone input was found. Check the sound input in the system settings.', { timeout: 30_000 });
    await expect(page.getByTestId('live-start')).toBeVisible();
    const status = await call<{ active: boolean }>(launched.core, 'get_live_audio_status');
    expect(status.active).toBe(false);
  } finally {
    await launched.stop();
    await rm(nowhere, { recursive: true, force: true });
  }
});
