// Outside the desktop window there are no native dialogs: the page answers the shell's open, save
// and message dialogs with a small dialog of its own, so every flow still works in a browser.
import { pageLang, pickText } from './lang';

const DIALOGS = new Set(['plugin:dialog|open', 'plugin:dialog|save', 'plugin:dialog|message']);

export function isBrowserDialog(name: string): boolean {
  return DIALOGS.has(name);
}

type Options = Record<string, unknown>;

function optionsOf(args: Record<string, unknown>): Options {
  const options = args.options;
  return typeof options === 'object' && options !== null ? (options as Options) : args;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export function answerDialog(name: string, args: Record<string, unknown>): Promise<unknown> {
  const options = optionsOf(args);
  if (name === 'plugin:dialog|message') return messageDialog(args);
  const save = name === 'plugin:dialog|save';
  const multiple = !save && options.multiple === true;
  const directory = !save && options.directory === true;
  return pathDialog({ title: text(options.title), defaultPath: text(options.defaultPath), save, multiple, directory });
}

interface PathRequest {
  title: string;
  defaultPath: string;
  save: boolean;
  multiple: boolean;
  directory: boolean;
}

function tr(zh: string, en: string, ja: string): string {
  return pickText(pageLang(), zh, en, ja);
}

function element<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  className: string,
  content?: string,
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  node.className = className;
  if (content !== undefined) node.textContent = content;
  return node;
}

interface Frame {
  panel: HTMLDivElement;
  buttons: HTMLDivElement;
  close: () => void;
}

function frame(heading: string): Frame {
  const overlay = element('div', 'fixed inset-0 z-[1000] flex items-center justify-center bg-slate-900/40 p-4');
  const panel = element('div', 'w-full max-w-md rounded-xl border border-slate-200 bg-white p-5 text-slate-900 shadow-xl');
  panel.setAttribute('role', 'dialog');
  panel.setAttribute('aria-modal', 'true');
  panel.setAttribute('aria-label', heading);
  panel.append(element('h2', 'mb-3 text-base font-semibold', heading));
  const buttons = element('div', 'mt-4 flex justify-end gap-2');
  overlay.append(panel);
  document.body.append(overlay);
  return { panel, buttons, close: () => overlay.remove() };
}

function button(label: string, primary: boolean): HTMLButtonElement {
  const node = element(
    'button',
    primary
      ? 'rounded-lg bg-teal-700 px-4 py-1.5 text-sm font-medium text-white hover:bg-teal-800'
      : 'rounded-lg border border-slate-300 bg-white px-4 py-1.5 text-sm text-slate-700 hover:bg-slate-50',
    label,
  );
  node.type = 'button';
  return node;
}

function pathDialog(req: PathRequest): Promise<string | string[] | null> {
  return new Promise((resolve) => {
    const heading =
      req.title ||
      (req.save
        ? tr('保存到', 'Save to', '保存先')
        : req.directory
          ? tr('选择文件夹', 'Choose a folder', 'フォルダーを選択')
          : req.multiple
            ? tr('选择文件', 'Choose files', 'ファイルを選択')
            : tr('选择文件', 'Choose a file', 'ファイルを選択'));
    const { panel, buttons, close } = frame(heading);
    const hint = req.multiple
      ? tr('每行填写一个完整路径', 'One full path per line', '1 行に 1 つのフルパスを入力')
      : tr('填写完整路径', 'Enter the full path', 'フルパスを入力');
    const label = element('label', 'block text-xs text-slate-500', hint);
    const field = req.multiple
      ? element('textarea', 'mt-1 h-28 w-full rounded-lg border border-slate-300 px-3 py-2 font-mono text-sm')
      : element('input', 'mt-1 w-full rounded-lg border border-slate-300 px-3 py-2 font-mono text-sm');
    field.name = 'path';
    field.value = req.defaultPath;
    field.setAttribute('aria-label', hint);
    label.append(field);
    panel.append(label);

    const cancel = button(tr('取消', 'Cancel', 'キャンセル'), false);
    const ok = button(tr('确定', 'OK', 'OK'), true);
    buttons.append(cancel, ok);
    panel.append(buttons);

    const finish = (value: string | string[] | null) => {
      close();
      resolve(value);
    };
    const accept = () => {
      if (req.multiple) {
        const paths = field.value.split('\n').map((line) => line.trim()).filter((line) => line !== '');
        finish(paths.length > 0 ? paths : null);
      } else {
        const path = field.value.trim();
        finish(path !== '' ? path : null);
      }
    };
    ok.addEventListener('click', accept);
    cancel.addEventListener('click', () => finish(null));
    field.addEventListener('keydown', (event) => {
      const key = (event as KeyboardEvent).key;
      if (key === 'Escape') finish(null);
      else if (key === 'Enter' && !req.multiple) accept();
    });
    field.focus();
  });
}

// A message, ask or confirm box: true when accepted, false when cancelled.
function messageDialog(args: Record<string, unknown>): Promise<boolean> {
  return new Promise((resolve) => {
    const { panel, buttons, close } = frame(text(args.title) || tr('提示', 'Notice', 'お知らせ'));
    panel.append(element('p', 'whitespace-pre-wrap text-sm text-slate-700', text(args.message)));
    const withCancel = args.buttons !== undefined && args.buttons !== null && args.buttons !== 'Ok';
    const ok = button(tr('确定', 'OK', 'OK'), true);
    const finish = (value: boolean) => {
      close();
      resolve(value);
    };
    if (withCancel) {
      const cancel = button(tr('取消', 'Cancel', 'キャンセル'), false);
      cancel.addEventListener('click', () => finish(false));
      buttons.append(cancel);
    }
    ok.addEventListener('click', () => finish(true));
    buttons.append(ok);
    panel.append(buttons);
    ok.focus();
  });
}
