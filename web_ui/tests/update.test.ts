import { describe, expect, it, vi } from 'vitest';

vi.mock('../service/client', () => ({ getServerOrigin: () => 'https://svc.example' }));

import { isNewerVersion, manualUpgradeUrl, progressReporter, siteName } from '../update/update';
import { updateTitle } from '../update/UpdateDialog';

describe('isNewerVersion', () => {
  it.each([
    ['1.1.81', '1.1.80', true],
    ['1.1.80', '1.1.9', true],
    ['1.1.9', '1.1.80', false],
    ['1.1.80-2', '1.1.80', false],
    ['1.1.80.5', '1.1.80', false],
    ['2', '1.9.9', true],
    ['1.2', '1.1.80', true],
    ['1.1.80', '1.1.80', false],
    ['x.y.z', '0.0.0', false],
    ['1.x.1', '1.0.0', true],
  ])('%s over %s is %s', (a, b, want) => expect(isNewerVersion(a, b)).toBe(want));
});

describe('manualUpgradeUrl', () => {
  it.each([
    ['https://svc.example/download/setup.exe', 'https://svc.example/download/setup.exe'],
    ['HTTPS://SVC.EXAMPLE/download/setup.exe', 'https://svc.example/download/setup.exe'],
    ['http://svc.example/download/setup.exe', 'https://svc.example/download.html'],
    ['https://evil.example/setup.exe', 'https://svc.example/download.html'],
    ['https://svc.example.evil.example/setup.exe', 'https://svc.example/download.html'],
    ['https://svc.example:444/setup.exe', 'https://svc.example/download.html'],
    ['https://user:pw@svc.example/setup.exe', 'https://svc.example/download.html'],
    ['javascript:alert(1)', 'https://svc.example/download.html'],
    [42, 'https://svc.example/download.html'],
    [undefined, 'https://svc.example/download.html'],
  ])('%s gives %s', (raw, want) => expect(manualUpgradeUrl(raw)).toBe(want));

  it('names the site by the origin host', () => expect(siteName('https://127.0.0.1:8443')).toBe('127.0.0.1:8443'));
});

describe('progressReporter', () => {
  type E = Parameters<ReturnType<typeof progressReporter>>[0];
  it.each<[string, E[], number[]]>([
    ['with a length', [{ event: 'Started', data: { contentLength: 1000 } }, { event: 'Progress', data: { chunkLength: 333 } }, { event: 'Progress', data: { chunkLength: 667 } }, { event: 'Finished' }], [33, 100, 100]],
    ['without a length', [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 500 } }, { event: 'Finished' }], [100]],
    ['rounding', [{ event: 'Started', data: { contentLength: 3 } }, { event: 'Progress', data: { chunkLength: 2 } }], [67]],
  ])('%s', (_name, events, want) => {
    const seen: number[] = [];
    const report = progressReporter((p) => seen.push(p));
    events.forEach(report);
    expect(seen).toEqual(want);
  });
});

describe('updateTitle', () => {
  it.each([
    [{ updating: true, checking: true, result: null }, '正在更新...'],
    [{ updating: false, checking: true, result: null }, '检查更新中...'],
    [{ updating: false, checking: false, result: { available: true, version: '1.2.0' } }, '发现新版本'],
    [{ updating: false, checking: false, result: { available: false, error: 'x', manualUpgrade: { version: '1.2.0', url: 'u' } } }, '需要手动升级'],
    [{ updating: false, checking: false, result: { available: false, error: 'x' } }, '检查更新失败'],
    [{ updating: false, checking: false, result: { available: false } }, '已是最新版本'],
  ])('%j', (state, want) => expect(updateTitle(state)).toBe(want));
});
