import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// A stand-in for the object the shell injects: records calls and answers them from a table.
function installFakeShell(answer: (cmd: string, args: any) => Promise<unknown>) {
  const callbacks = new Map<number, (m: any) => void>();
  let next = 1;
  const calls: { cmd: string; args: any }[] = [];
  (window as any).__BC_IPC__ = {
    label: 'main',
    invoke: (cmd: string, args: any) => {
      calls.push({ cmd, args });
      return answer(cmd, args);
    },
    transformCallback: (fn: (m: any) => void) => {
      const id = next++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback: (id: number) => callbacks.delete(id),
  };
  return { calls, callbacks };
}

async function freshBridge() {
  vi.resetModules();
  return await import('../bridge');
}

afterEach(() => {
  delete (window as any).__BC_IPC__;
});

describe('invoke', () => {
  it('resolves with the answer and rejects with the main program text unchanged', async () => {
    const shell = installFakeShell(async (cmd) => {
      if (cmd === 'replace_folder_icon') throw '不允许操作系统目录';
      return { ok: true };
    });
    const b = await freshBridge();
    expect(b.hasShellBridge).toBe(true);
    await expect(b.invoke('get_folder_info', { folderPath: 'C:\\x' })).resolves.toEqual({ ok: true });
    await expect(b.invoke('replace_folder_icon', {})).rejects.toBe('不允许操作系统目录');
    expect(shell.calls[0]).toEqual({ cmd: 'get_folder_info', args: { folderPath: 'C:\\x' } });
  });

  it('sends an empty argument object by default and passes raw bytes through', async () => {
    const shell = installFakeShell(async () => null);
    const b = await freshBridge();
    await b.invoke('drain_crash_logs');
    const bytes = new Uint8Array([1, 2, 3]);
    await b.invoke('save_upload_file', bytes);
    expect(shell.calls[0].args).toEqual({});
    expect(shell.calls[1].args).toBe(bytes);
  });

  it('rejects at once outside the shell', async () => {
    const b = await freshBridge();
    expect(b.hasShellBridge).toBe(false);
    await expect(b.invoke('get_folder_info')).rejects.toBe('IPC bridge missing');
    await expect(b.getVersion()).rejects.toBe('IPC bridge missing');
  });
});

describe('failureText', () => {
  it.each([
    [new Error('boom'), 'boom'],
    [{ message: 'from object' }, 'from object'],
    ['主程序文本', '主程序文本'],
    ['', '操作失败'],
    [undefined, '操作失败'],
    [new Error(''), '操作失败'],
    [42, '操作失败'],
  ])('%j gives %s', async (reason, text) => {
    const b = await freshBridge();
    expect(b.failureText(reason, '操作失败')).toBe(text);
  });
});

describe('convertFileSrc', () => {
  it.each([
    ['C:\\Users\\a b\\x.png', 'asset://localhost/C%3A%5CUsers%5Ca%20b%5Cx.png'],
    ['C:\\图标\\é.ico', 'asset://localhost/C%3A%5C%E5%9B%BE%E6%A0%87%5C%C3%A9.ico'],
    ['D:\\100%#?.png', 'asset://localhost/D%3A%5C100%25%23%3F.png'],
  ])('%s', async (path, url) => {
    const b = await freshBridge();
    expect(b.convertFileSrc(path)).toBe(url);
  });
});

describe('Channel', () => {
  it('hands messages over in index order, holds early ones and stops at the end marker', async () => {
    installFakeShell(async () => null);
    const b = await freshBridge();
    const seen: number[] = [];
    const ch = new b.Channel<number>((m) => seen.push(m));
    ch.receive({ index: 1, message: 11 });
    expect(seen).toEqual([]);
    ch.receive({ index: 0, message: 10 });
    expect(seen).toEqual([10, 11]);
    ch.receive({ index: 3, end: true });
    ch.receive({ index: 2, message: 12 });
    expect(seen).toEqual([10, 11, 12]);
    expect(ch.isClosed).toBe(true);
    ch.receive({ index: 4, message: 13 });
    expect(seen).toEqual([10, 11, 12]);
  });

  it('keeps going when the handler throws, and ignores duplicates', async () => {
    installFakeShell(async () => null);
    const b = await freshBridge();
    const seen: number[] = [];
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const ch = new b.Channel<number>((m) => {
      seen.push(m);
      if (m === 1) throw new Error('handler failed');
    });
    ch.receive({ index: 0, message: 1 });
    ch.receive({ index: 0, message: 1 });
    ch.receive({ index: 1, message: 2 });
    expect(seen).toEqual([1, 2]);
    spy.mockRestore();
  });

  it('travels as its callback id inside the arguments', async () => {
    const shell = installFakeShell(async () => null);
    const b = await freshBridge();
    const ch = new b.Channel(() => {});
    await b.invoke('plugin:updater|download_and_install', { onEvent: ch, rid: 3 });
    expect(shell.calls[0].args).toEqual({ onEvent: `__CHANNEL__:${ch.id}`, rid: 3 });
  });
});

describe('listen', () => {
  it('delivers events to the handler and unlistens once', async () => {
    const shell = installFakeShell(async () => null);
    const b = await freshBridge();
    const got: unknown[] = [];
    const unlisten = await b.listen<string>('replace-folder-icon', (e) => got.push(e.payload));
    const listenCall = shell.calls[0];
    expect(listenCall.cmd).toBe('plugin:event|listen');
    const id = listenCall.args.handler;
    shell.callbacks.get(id)!({ event: 'replace-folder-icon', id, payload: 'C:\\a' });
    expect(got).toEqual(['C:\\a']);
    unlisten();
    unlisten();
    const unlistens = shell.calls.filter((c) => c.cmd === 'plugin:event|unlisten');
    expect(unlistens).toEqual([{ cmd: 'plugin:event|unlisten', args: { event: 'replace-folder-icon', eventId: id } }]);
    expect(shell.callbacks.has(id)).toBe(false);
  });
});

describe('windows and dialogs', () => {
  beforeEach(() => {
    installFakeShell(async (cmd) => {
      if (cmd === 'plugin:window|get_all_windows') return ['main', 'vault'];
      return null;
    });
  });

  it('finds a window by label or answers null', async () => {
    const b = await freshBridge();
    expect((await b.getWindowByLabel('vault'))?.label).toBe('vault');
    expect(await b.getWindowByLabel('other')).toBeNull();
    expect(b.getCurrentWindow().label).toBe('main');
  });

  it.each([
    [null, []],
    ['C:\\a', ['C:\\a']],
    [['C:\\a'], ['C:\\a']],
    [['C:\\a', 'D:\\b'], ['C:\\a', 'D:\\b']],
  ])('a dialog answer %j is the list %j', async (answer, list) => {
    const b = await freshBridge();
    expect(b.dialog.selectedPaths(answer as any)).toEqual(list);
  });
});

describe('readFile', () => {
  it('decodes the bytes the shell sends', async () => {
    installFakeShell(async () => ({ base64: btoa(String.fromCharCode(0, 255, 7)) }));
    const b = await freshBridge();
    expect(Array.from(await b.readFile('C:\\x.bin'))).toEqual([0, 255, 7]);
  });
});
