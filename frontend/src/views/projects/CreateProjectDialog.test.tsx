// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CreateProjectDialog } from './CreateProjectDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const picks: string[] = [];
const starts: (string | undefined)[] = [];
vi.mock('./pickFolder', () => ({
  pickFolder: async (_title: string, start?: string) => {
    starts.push(start);
    return picks.shift() ?? null;
  },
}));

let host: HTMLElement;
let root: Root;

beforeEach(() => {
  vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ ok: true, value: [] }))));
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  picks.length = 0;
  starts.length = 0;
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.unstubAllGlobals();
});

function render() {
  act(() => {
    root.render(<CreateProjectDialog initialGroup="" groups={[]} settings={null} onCreateCase={async () => {}} onCreated={() => {}} onClose={() => {}} />);
  });
}

const nameField = () => document.getElementById('pm-project-name') as HTMLInputElement;
const folderButton = () => Array.from(document.querySelectorAll('button')).find((b) => /文件夹…/.test(b.textContent ?? ''))!;

async function choose(folder: string) {
  picks.push(folder);
  await act(async () => folderButton().click());
}

function type(text: string) {
  const input = nameField();
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('the new project dialog', () => {
  it('names the project after each folder chosen until the user writes a name, and reopens the prompt at the chosen folder', async () => {
    render();
    await choose('/home/u/Thesis_vantrel');
    expect(nameField().value).toBe('Thesis');
    await choose('/home/u/Fieldwork');
    expect(nameField().value).toBe('Fieldwork');
    expect(starts).toEqual(['', '/home/u/Thesis_vantrel']);

    type('My own name');
    await choose('/home/u/Archive');
    expect(nameField().value).toBe('My own name');
    expect(starts.at(-1)).toBe('/home/u/Fieldwork');
  });
});

describe('the level of a new project', () => {
  const withActive = (mode: string) =>
    ({ active_profile_id: 'p1', profiles: [{ id: 'p1', name: 'P', mode, provider: 'ollama', base_url: 'http://127.0.0.1:11434/v1', has_api_key: false, api_key_masked: '', vlm_model: 'm', llm_model: '', requires_api_key: false, network_scope: 'loopback' }] }) as never;
  const levelField = () => document.getElementById('pm-security-level') as HTMLSelectElement;
  const show = (settings: unknown) =>
    act(() => {
      root.render(<CreateProjectDialog initialGroup="" groups={[]} settings={settings as never} onCreateCase={async () => {}} onCreated={() => {}} onClose={() => {}} />);
    });

  it('follows the active plan when the settings arrive after the dialog opened', () => {
    show(null);
    expect(levelField().value).toBe('saas');
    show(withActive('local'));
    expect(levelField().value).toBe('local_only');
  });

  it('keeps the level the user picked', () => {
    show(null);
    act(() => {
      levelField().value = 'byok';
      levelField().dispatchEvent(new Event('change', { bubbles: true }));
    });
    show(withActive('local'));
    expect(levelField().value).toBe('byok');
  });
});
