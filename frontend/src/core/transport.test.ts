import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CoreError } from './coreError';
import { invoke, listen, resetBrowserEvents } from './transport';

function memoryStorage(): Storage {
  const items = new Map<string, string>();
  return {
    get length() {
      return items.size;
    },
    clear: () => items.clear(),
    getItem: (key) => items.get(key) ?? null,
    key: (i) => [...items.keys()][i] ?? null,
    removeItem: (key) => void items.delete(key),
    setItem: (key, value) => void items.set(key, String(value)),
  };
}

function answer(body: unknown, status = 200): Response {
  return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
}

let fetchMock: ReturnType<typeof vi.fn>;

beforeEach(() => {
  fetchMock = vi.fn();
  vi.stubGlobal('fetch', fetchMock);
  vi.stubGlobal('location', { search: '?token=tok-123' });
  vi.stubGlobal('sessionStorage', memoryStorage());
});

afterEach(() => {
  resetBrowserEvents();
  vi.unstubAllGlobals();
});

describe('browser bridge invoke', () => {
  it('posts the JSON arguments with the token and resolves the value', async () => {
    fetchMock.mockResolvedValue(answer({ ok: true, value: { ui_lang: 'zh' } }));
    await expect(invoke('update_settings', { payload: { dpi: 300 } })).resolves.toEqual({ ui_lang: 'zh' });
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe('/invoke/update_settings');
    expect(init.method).toBe('POST');
    expect(init.headers['X-Vantrel-Token']).toBe('tok-123');
    expect(JSON.parse(init.body)).toEqual({ payload: { dpi: 300 } });
  });

  it('sends an empty object when a command has no arguments', async () => {
    fetchMock.mockResolvedValue(answer({ ok: true, value: null }));
    await expect(invoke('get_settings')).resolves.toBeNull();
    expect(fetchMock.mock.calls[0][1].body).toBe('{}');
  });

  it('rejects with exactly the error text, as a bare string', async () => {
    fetchMock.mockResolvedValue(answer({ ok: false, error: '保存配置失败: 权限不足' }));
    const reason = await invoke('update_settings', { payload: {} }).catch((r: unknown) => r);
    expect(reason).toBe('保存配置失败: 权限不足');
    expect(typeof reason).toBe('string');
  });

  it('rejects with a CoreError carrying the kind and fields when the error has a kind', async () => {
    fetchMock.mockResolvedValue(answer({ ok: false, error: 'Command nope not found', kind: 'shell.command_not_found', fields: { name: 'nope', n: 3 } }));
    const reason = await invoke('nope').catch((r: unknown) => r);
    expect(reason).toBeInstanceOf(CoreError);
    expect(reason).toMatchObject({ kind: 'shell.command_not_found', fields: { name: 'nope' }, message: 'Command nope not found' });
    expect((reason as CoreError).fields).not.toHaveProperty('n');
    expect(String(reason)).toBe('Command nope not found');
  });

  it('escapes the command name in the path', async () => {
    fetchMock.mockResolvedValue(answer({ ok: true, value: null }));
    await invoke('plugin:window|set_title', { title: 'x' });
    expect(fetchMock.mock.calls[0][0]).toBe('/invoke/plugin%3Awindow%7Cset_title');
  });

  it('keeps the token for a reload without the query', async () => {
    fetchMock.mockImplementation(async () => answer({ ok: true, value: 1 }));
    await invoke('get_settings');
    vi.stubGlobal('location', { search: '' });
    await invoke('get_settings');
    expect(fetchMock.mock.calls[1][1].headers['X-Vantrel-Token']).toBe('tok-123');
  });

  it('rejects with the response text when the answer is not the bridge JSON', async () => {
    fetchMock.mockResolvedValue(answer('forbidden\n', 403));
    await expect(invoke('get_settings')).rejects.toBe('forbidden');
    fetchMock.mockResolvedValue(answer('', 502));
    await expect(invoke('get_settings')).rejects.toBe('HTTP 502');
  });

  it('rejects with the network failure text', async () => {
    fetchMock.mockRejectedValue(new TypeError('Failed to fetch'));
    await expect(invoke('get_settings')).rejects.toBe('Failed to fetch');
  });
});

describe('desktop bridge', () => {
  it('is used when the shell injected it, and its rejection passes unchanged', async () => {
    const desktop = {
      invoke: vi.fn().mockRejectedValueOnce('Command nope not found').mockResolvedValueOnce(42),
      listen: vi.fn().mockReturnValue(() => {}),
    };
    vi.stubGlobal('__VANTREL__', desktop);
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
    await expect(invoke('plugin:dialog|open', { options: {} })).resolves.toBe(42);
    expect(desktop.invoke).toHaveBeenLastCalledWith('plugin:dialog|open', { options: {} });
    const unlisten = await listen('chat-event', () => {});
    expect(typeof unlisten).toBe('function');
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('gets the kind of an answer through the window\'s own bridge script', async () => {
    const { readFileSync } = await import('node:fs');
    const source = readFileSync(new URL('../../../src/shell/bridge_script.cpp', import.meta.url), 'utf8');
    const script = source.slice(source.indexOf('R"JS(') + 5, source.indexOf(')JS"'));
    let reply = '';
    const win: Record<string, unknown> = { webkit: { messageHandlers: { vantrel: { postMessage: () => Promise.resolve(reply) } } } };
    new Function('window', script)(win);
    vi.stubGlobal('__VANTREL__', win.__VANTREL__);
    reply = JSON.stringify({ ok: false, error: 'Command nope not found', kind: 'shell.command_not_found', fields: { name: 'nope' } });
    const reason = await invoke('nope').catch((r: unknown) => r);
    expect(reason).toBeInstanceOf(CoreError);
    expect(reason).toMatchObject({ kind: 'shell.command_not_found', fields: { name: 'nope' }, message: 'Command nope not found' });
    reply = JSON.stringify({ ok: false, error: '保存失败' });
    await expect(invoke('x')).rejects.toBe('保存失败');
  });

  it('turns a rejection that carries a kind into a CoreError', async () => {
    const failure = Object.assign(new Error('更新任务正在进行中，请稍候…'), { kind: 'updater.busy', fields: {} });
    vi.stubGlobal('__VANTREL__', { invoke: vi.fn().mockRejectedValue(failure), listen: vi.fn() });
    const reason = await invoke('start_app_update').catch((r: unknown) => r);
    expect(reason).toBeInstanceOf(CoreError);
    expect(reason).toMatchObject({ kind: 'updater.busy', message: '更新任务正在进行中，请稍候…' });
  });
});

describe('desktop bridge events', () => {
  it('hands subscribers the payload, not the envelope the shell wraps it in', async () => {
    let shellHandler: ((envelope: unknown) => void) | undefined;
    vi.stubGlobal('__VANTREL__', {
      invoke: vi.fn(),
      listen: vi.fn((_name: string, handler: (envelope: unknown) => void) => {
        shellHandler = handler;
        return () => {};
      }),
    });
    const seen: unknown[] = [];
    await listen('advanced-mode-changed', (payload) => seen.push(payload));
    shellHandler?.({ event: 'advanced-mode-changed', id: 1, payload: true });
    shellHandler?.({ event: 'advanced-mode-changed', id: 1, payload: { stage: 'done' } });
    expect(seen).toEqual([true, { stage: 'done' }]);
  });
});

class FakeEventSource extends EventTarget {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSED = 2;
  static instances: FakeEventSource[] = [];
  readyState = FakeEventSource.CONNECTING;
  constructor(readonly url: string) {
    super();
    FakeEventSource.instances.push(this);
  }
  open() {
    this.readyState = FakeEventSource.OPEN;
    this.dispatchEvent(new Event('open'));
  }
  fail() {
    this.readyState = FakeEventSource.CLOSED;
    this.dispatchEvent(new Event('error'));
  }
  push(name: string, payload: unknown) {
    this.dispatchEvent(new MessageEvent(name, { data: JSON.stringify(payload) }));
  }
  close() {
    this.readyState = FakeEventSource.CLOSED;
  }
}

describe('browser bridge events', () => {
  beforeEach(() => {
    FakeEventSource.instances = [];
    vi.stubGlobal('EventSource', FakeEventSource);
  });

  it('shares one stream, fans events out by name and resolves once connected', async () => {
    const mode: unknown[] = [];
    const chat: unknown[] = [];
    const first = listen('advanced-mode-changed', (p) => mode.push(p));
    const second = listen('chat-event', (p) => chat.push(p));
    expect(FakeEventSource.instances).toHaveLength(1);
    const es = FakeEventSource.instances[0];
    expect(es.url).toBe('/events?token=tok-123');
    let settled = false;
    void first.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    es.open();
    const stopMode = await first;
    await second;
    es.push('advanced-mode-changed', true);
    es.push('chat-event', { job_id: 'j', event: 'delta' });
    expect(mode).toEqual([true]);
    expect(chat).toEqual([{ job_id: 'j', event: 'delta' }]);
    stopMode();
    stopMode();
    es.push('advanced-mode-changed', false);
    expect(mode).toEqual([true]);
  });

  it('gives every subscription its own unsubscribe, even for the same handler', async () => {
    const handler = vi.fn();
    const a = listen('ota-progress', handler);
    const b = listen('ota-progress', handler);
    FakeEventSource.instances[0].open();
    const stopA = await a;
    await b;
    FakeEventSource.instances[0].push('ota-progress', { percent: 5 });
    expect(handler).toHaveBeenCalledTimes(2);
    stopA();
    FakeEventSource.instances[0].push('ota-progress', { percent: 6 });
    expect(handler).toHaveBeenCalledTimes(3);
  });

  it('rejects when the stream is refused and connects anew on the next subscription', async () => {
    const refused = listen('import-progress', () => {});
    FakeEventSource.instances[0].fail();
    await expect(refused).rejects.toBeTypeOf('string');
    const retry = listen('import-progress', () => {});
    expect(FakeEventSource.instances).toHaveLength(2);
    FakeEventSource.instances[1].open();
    await expect(retry).resolves.toBeTypeOf('function');
  });
});
