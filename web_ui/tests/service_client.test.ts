import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const ORIGIN = 'https://brindlecove.example';

// The shell's bridge object, answering commands from a table; records every call.
function installShell(answers: Record<string, (args: any) => unknown> = {}) {
  const calls: { cmd: string; args: any }[] = [];
  (window as any).__BC_IPC__ = {
    label: 'main',
    invoke: async (cmd: string, args: any) => {
      calls.push({ cmd, args });
      const fn = answers[cmd];
      if (!fn) throw `unknown command ${cmd}`;
      return fn(args);
    },
    transformCallback: () => 1,
    unregisterCallback: () => {},
  };
  return calls;
}

async function freshClient(answers?: Record<string, (args: any) => unknown>) {
  const calls = installShell({ service_session_load: () => ({ origin: ORIGIN, token: null }), service_session_save: () => null, ...answers });
  vi.resetModules();
  const client = await import('../service/client');
  await client.initServiceClient();
  return { client, calls };
}

const json = (status: number, body: unknown, statusText = '') =>
  new Response(typeof body === 'string' ? body : JSON.stringify(body), { status, statusText, headers: { 'content-type': 'application/json' } });

let fetchMock: ReturnType<typeof vi.fn>;
beforeEach(() => {
  localStorage.clear();
  fetchMock = vi.fn();
  vi.stubGlobal('fetch', fetchMock);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete (window as any).__BC_IPC__;
});

describe('service origin', () => {
  const insecure = '[安全] 检测到不安全的 http 服务器地址，已自动回退到内置 HTTPS 地址';
  const unofficial = '[安全] 检测到非官方服务器地址，已自动回退到内置 HTTPS 地址';
  it.each([
    [null, ORIGIN, null],
    ['http://brindlecove.example', ORIGIN, insecure],
    ['HTTP://brindlecove.example', ORIGIN, insecure],
    ['https://www.brindlecove.example/some/path?x=1', 'https://www.brindlecove.example', null],
    ['https://BRINDLECOVE.example:8443/', 'https://brindlecove.example:8443', null],
    ['https://evil.example', ORIGIN, unofficial],
    ['https://brindlecove.example.evil.example', ORIGIN, unofficial],
    ['http://localhost:3000', ORIGIN, null],
    ['https://127.0.0.1', ORIGIN, null],
    ['http://LOCALHOST/', ORIGIN, null],
    ['ftp://brindlecove.example', ORIGIN, null],
    ['not a url', ORIGIN, null],
  ])('override %s gives %s', async (override, expected, warning) => {
    const { client } = await freshClient();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    if (override !== null) localStorage.setItem('marrowlight-server', override);
    expect(client.getServerOrigin()).toBe(expected);
    if (warning) expect(warn).toHaveBeenCalledWith(warning);
    else expect(warn).not.toHaveBeenCalled();
  });

  it('takes the origin the program names, and the rules then apply to that host', async () => {
    const { client } = await freshClient({ service_session_load: () => ({ origin: 'https://127.0.0.1:9443/', token: 'tok' }) });
    expect(client.getServerOrigin()).toBe('https://127.0.0.1:9443');
    expect(client.getToken()).toBe('tok');
  });
});

describe('token', () => {
  it('lives in memory and in the program, never in local storage; an old stored token moves once', async () => {
    localStorage.setItem('marrowlight-token', 'old-token');
    const { client, calls } = await freshClient();
    expect(localStorage.getItem('marrowlight-token')).toBeNull();
    expect(client.getToken()).toBe('old-token');
    client.setToken('new-token');
    client.clearToken();
    expect(calls.filter((c) => c.cmd === 'service_session_save').map((c) => c.args)).toEqual([
      { token: 'old-token' }, { token: 'new-token' }, { token: null },
    ]);
    expect(Object.keys(localStorage)).toEqual([]);
  });
});

describe('apiRequest', () => {
  it('sends the query with empty values, the JSON type and the bearer token', async () => {
    const { client } = await freshClient({ service_session_load: () => ({ origin: ORIGIN, token: 'abc' }) });
    fetchMock.mockImplementation(async () => json(200, { ok: 1 }));
    expect(await client.api.get('/api/admin/users', { page: '1', limit: '20', search: '' })).toEqual({ ok: 1 });
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe(`${ORIGIN}/api/admin/users?page=1&limit=20&search=`);
    expect(init.headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer abc' });
    expect(init.body).toBeUndefined();
    await client.api.post('/api/x', {});
    expect(fetchMock.mock.calls[1][1].body).toBe('{}');
  });

  it.each([
    ['error only', json(400, { error: '参数错误' }), '参数错误', 400],
    ['message before error', json(409, { message: 'm', error: 'e' }), 'm', 409],
    ['not JSON, with status text', new Response('<html>', { status: 500, statusText: 'Internal Server Error' }), 'Internal Server Error', 500],
    ['not JSON, no status text', new Response('<html>', { status: 502 }), 'HTTP 502', 502],
    ['JSON without a text', json(404, { code: 7 }), 'HTTP 404', 404],
  ])('a failure answer (%s) fails with its text and status', async (_name, res, text, status) => {
    const { client } = await freshClient();
    fetchMock.mockResolvedValue(res);
    const err = await client.apiRequest('/api/x').catch((e) => e);
    expect(err.message).toBe(text);
    expect(err.status).toBe(status);
    expect(client.breakerState().serverReachable).toBe(true);
  });

  it('breaker: after a connection failure every call fails at once for 60 s, then a request goes out', async () => {
    const { client } = await freshClient();
    let t = 1_000_000;
    client.setClockForTests(() => t);
    fetchMock.mockRejectedValueOnce(new TypeError('Load failed'));
    await expect(client.apiRequest('/api/me')).rejects.toThrow(client.CONNECTION_FAILED_TEXT);
    expect(client.breakerState()).toEqual({ serverReachable: false, lastConnectionFailureAt: 1_000_000 });
    for (const later of [1, 30_000, 60_000]) {
      t = 1_000_000 + later;
      await expect(client.apiRequest('/api/me')).rejects.toThrow(client.CONNECTION_FAILED_TEXT);
    }
    expect(fetchMock).toHaveBeenCalledTimes(1);
    t = 1_000_000 + 61_000;
    fetchMock.mockResolvedValueOnce(json(200, { user: 1 }));
    expect(await client.apiRequest('/api/me')).toEqual({ user: 1 });
    expect(fetchMock).toHaveBeenCalledTimes(2);
    expect(client.breakerState().serverReachable).toBe(true);
  });

  it.each([
    ['a network type error', () => Promise.reject(new TypeError('Failed to fetch'))],
    ['an abort', () => Promise.reject(Object.assign(new Error('The operation was aborted.'), { name: 'AbortError' }))],
    ['a service text naming the network', () => Promise.resolve(json(503, { message: 'upstream network down' }))],
  ])('counts %s as a connection failure', async (_name, answer) => {
    const { client } = await freshClient();
    fetchMock.mockImplementation(answer);
    await expect(client.apiRequest('/api/x')).rejects.toThrow('无法连接服务器，请检查网络连接后重试');
    expect(client.breakerState().serverReachable).toBe(false);
  });

  it('gives up after 6 s without an answer', async () => {
    vi.useFakeTimers();
    try {
      const { client } = await freshClient();
      fetchMock.mockImplementation((_u: string, init: RequestInit) => new Promise((_r, reject) => {
        init.signal!.addEventListener('abort', () => reject(Object.assign(new Error('aborted'), { name: 'AbortError' })));
      }));
      const p = client.apiRequest('/api/slow').catch((e) => e);
      await vi.advanceTimersByTimeAsync(5_999);
      expect(client.breakerState().serverReachable).toBeUndefined();
      await vi.advanceTimersByTimeAsync(1);
      expect((await p).message).toBe('无法连接服务器，请检查网络连接后重试');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('upload', () => {
  const file = () => new File([new Uint8Array([1, 2, 3])], 'pic.gif', { type: 'image/gif' });
  const localRecord = { success: true, key: 'abc123.dat', url: '', size: 3, originalName: 'pic.gif', deduplicated: false };

  it('falls back to the local copy when the service is out of reach, and marks it local', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { client, calls } = await freshClient({ save_upload_file: () => localRecord });
    fetchMock.mockRejectedValue(new TypeError('Failed to fetch'));
    const r = await client.api.upload('/ignored', file());
    expect(r).toEqual({ ...localRecord, local: true });
    expect(client.isLocalUpload(r)).toBe(true);
    expect(calls.find((c) => c.cmd === 'save_upload_file')!.args).toEqual({ data: 'AQID', filename: 'pic.gif' });
    expect(warn.mock.calls[0][0]).toBe('[upload] Server unreachable, falling back to local:');
    expect(fetchMock.mock.calls[0][0]).toBe(`${ORIGIN}/api/files`);
  });

  it('keeps a local copy of a successful upload; the service answer is the result', async () => {
    const { client, calls } = await freshClient({ save_upload_file: () => localRecord });
    fetchMock.mockResolvedValue(json(200, { key: 'f1.gif', size: 3 }));
    const r = await client.api.upload('/x', file());
    expect(r).toEqual({ key: 'f1.gif', size: 3 });
    expect(client.isLocalUpload(r)).toBe(false);
    expect(calls.filter((c) => c.cmd === 'save_upload_file')).toHaveLength(1);
    const body = fetchMock.mock.calls[0][1].body as FormData;
    expect((body.get('file') as File).name).toBe('pic.gif');
  });

  it.each([
    [json(413, { error: '文件过大' }), '文件过大'],
    [new Response('x', { status: 500 }), '上传失败 (HTTP 500)'],
  ])('a failure status fails with the service text or the upload text', async (res, text) => {
    const { client, calls } = await freshClient({ save_upload_file: () => localRecord });
    fetchMock.mockResolvedValue(res);
    await expect(client.api.upload('/x', file())).rejects.toThrow(text);
    expect(calls.some((c) => c.cmd === 'save_upload_file')).toBe(false);
  });

  it.each([
    ['a.png', 'image/png', 'a.png', 'image/png'],
    ['b.BMP', 'image/bmp', 'b.jpg', 'image/jpeg'],
    ['c.webp', 'image/webp', 'c.jpg', 'image/jpeg'],
    ['d.jpeg', 'image/jpeg', 'd.jpeg', 'image/jpeg'],
  ])('a shrunk %s keeps or changes its name and type', async (name, type, outName, outType) => {
    const { client } = await freshClient();
    expect(client.shrunkNameAndType(name, type)).toEqual({ name: outName, type: outType });
  });

  it.each([
    [2000, 1000, 512, 512, 256],
    [300, 300, 512, 300, 300],
    [1000, 3000, 512, 171, 512],
  ])('fits %ix%i into %i as %ix%i', async (w, h, max, ow, oh) => {
    const { client } = await freshClient();
    expect(client.fittedSize(w, h, max)).toEqual({ width: ow, height: oh });
  });

  it('sends GIF and ICO files unchanged', async () => {
    const { client } = await freshClient();
    for (const f of [file(), new File([new Uint8Array(4)], 'x.ICO', { type: 'image/png' })])
      expect(await client.shrinkImageForUpload(f, 512)).toBe(f);
  });
});

describe('file references', () => {
  it.each([
    ['', null],
    ['data:image/png;base64,AAAA', null],
    [`${ORIGIN}/api/files/abc.png`, 'abc.png'],
    ['https://other.example/api/files/abc.png', null],
    ['abc.png', 'abc.png'],
    ['local123.dat', 'local123.dat'],
    ['noperiod', null],
    ['a/b.png', null],
    ['x'.repeat(125) + '.png', null],
    ['x'.repeat(124) + '.png', 'x'.repeat(124) + '.png'],
  ])('serverFileKey(%s) = %s', async (ref, key) => {
    const { client } = await freshClient();
    expect(client.serverFileKey(ref)).toBe(key);
  });

  it.each([
    ['', ''],
    ['data:image/png;base64,QQ==', 'data:image/png;base64,QQ=='],
    ['https://cdn.example/x.png', 'https://cdn.example/x.png'],
    ['C:\\Users\\me\\a b.png', 'asset://localhost/C%3A%5CUsers%5Cme%5Ca%20b.png'],
    ['/tmp/x.png', 'asset://localhost/%2Ftmp%2Fx.png'],
    ['folder/x.png', ''],
  ])('getFileUrl(%s) needs no service', async (ref, url) => {
    const { client } = await freshClient();
    expect(await client.getFileUrl(ref)).toBe(url);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('reads a local upload key through the program', async () => {
    const { client } = await freshClient({ read_upload_file: ({ key }) => (key === 'k1.dat' ? 'data:image/png;base64,AA' : null) });
    expect(await client.getFileUrl('k1.dat')).toBe('data:image/png;base64,AA');
    expect(await client.getFileUrl('other.dat')).toBe('');
  });

  it('serves a file key from the web cache, else downloads and stores it; 403 drops the cached copy', async () => {
    const cache = new Map<string, string>([['hit.png', 'data:image/png;base64,SElU']]);
    const { client, calls } = await freshClient({
      icon_cache_read: ({ key }) => cache.get(key) ?? null,
      icon_cache_write: ({ key, data }) => void cache.set(key, `data:image/png;base64,${data}`),
      icon_cache_delete: ({ key }) => void cache.delete(key),
    });
    expect(await client.getFileUrl(`${ORIGIN}/api/files/hit.png`)).toBe('data:image/png;base64,SElU');
    expect(fetchMock).not.toHaveBeenCalled();

    fetchMock.mockResolvedValueOnce(new Response(new Uint8Array([65, 66]), { status: 200, headers: { 'content-type': 'image/png' } }));
    expect(await client.getFileUrl('new.png')).toBe('data:image/png;base64,QUI=');
    expect(fetchMock.mock.calls[0][0]).toBe(`${ORIGIN}/api/files/new.png`);
    expect(cache.get('new.png')).toBe('data:image/png;base64,QUI=');

    cache.set('gone.png', 'data:x');
    calls.length = 0;
    cache.delete('gone.png');
    fetchMock.mockResolvedValueOnce(new Response('', { status: 403 }));
    expect(await client.getFileUrl('gone.png')).toBe('');
    expect(calls.map((c) => c.cmd)).toEqual(['icon_cache_read', 'icon_cache_delete']);

    fetchMock.mockResolvedValueOnce(new Response('', { status: 404 }));
    expect(await client.getFileUrl('missing.png')).toBe('');
    fetchMock.mockRejectedValueOnce(new TypeError('offline'));
    expect(await client.getFileUrl('offline.png')).toBe('');
  });

  it.each([
    ['', '', null],
    ['data:x', 'data:x', null],
    ['https://cdn.example/t.png', 'https://cdn.example/t.png', null],
    ['/api/thumbs/t1.png', `${ORIGIN}/api/thumbs/t1.png`, null],
    ['/api/thumbs/t1.png', 'https://www.brindlecove.example/api/thumbs/t1.png', 'https://www.brindlecove.example/'],
    ['/other/t1.png', '', null],
  ])('thumbUrl(%s) = %s', async (path, url, override) => {
    const { client } = await freshClient();
    if (override) localStorage.setItem('marrowlight-server', override);
    expect(client.thumbUrl(path)).toBe(url);
  });
});
