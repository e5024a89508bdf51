// The vault dialogs' faces, buttons, Enter and Escape, and the automatic mode.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetEscapeStack } from '../frame/escape';
import { VaultLockDialog, type VaultLockDialogProps } from '../vault/VaultLockDialog';
import { VaultUnlockDialog, type VaultUnlockDialogProps } from '../vault/VaultUnlockDialog';
import type { EncryptResult } from '../vault/windowState';

let host: HTMLElement;
beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
  resetEscapeStack();
});
afterEach(() => {
  render(null, host);
  host.remove();
  vi.useRealTimers();
});

const $ = (sel: string) => host.querySelector(sel) as HTMLElement | null;
const text = () => host.textContent ?? '';
const type = (el: HTMLElement | null, value: string) =>
  act(() => {
    (el as HTMLInputElement).value = value;
    el!.dispatchEvent(new Event('input', { bubbles: true }));
  });
const key = (el: EventTarget, k: string) => act(() => void el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true })));
const escape = () => key(window, 'Escape');

function unlock(over: Partial<VaultUnlockDialogProps> = {}) {
  const p: VaultUnlockDialogProps = { visible: true, name: 'Plans', exists: true, error: '', busy: false, progress: null, onPassword: vi.fn(), onCancel: vi.fn(), ...over };
  act(() => render(<VaultUnlockDialog {...p} />, host));
  return p;
}

const result: EncryptResult = {
  success: true, vaultId: 'v1', recoveryCode: 'AAAAA-BBBBB-CCCCC-DDDDD-E', fileCount: 3, dirCount: 1, totalBytes: 10,
  shellPath: 'C:\\Docs.zqlock', cleanupPending: false, tmpPath: '', storageRoot: 'D:\\BrindlecoveVaults', catalogWarning: '',
};

function lock(over: Partial<VaultLockDialogProps> = {}) {
  const p: VaultLockDialogProps = {
    visible: true, folderPath: 'C:\\Users\\t\\Docs', error: '', busy: false, progress: null, result: null,
    onEncrypt: vi.fn(), onDone: vi.fn(), onCancel: vi.fn(), ...over,
  };
  act(() => render(<VaultLockDialog {...p} />, host));
  return p;
}

describe('unlock dialog', () => {
  it('reports a folder that is back as done, with what could not be cleaned up as a note', () => {
    const notice = '文件夹已还原到 C:\\P，但未能清理加密容器 D:\\Lib\\ab。下次启动时会自动完成清理';
    const p = unlock({ notice });
    expect($('[data-testid="vault-done"]')?.textContent).toBe(`✓ 文件夹已解锁${notice}`);
    expect($('[data-testid="vault-error"]')).toBeNull();
    expect($('.vault-input')).toBeNull();
    expect($('[data-action="vault-unlock"]')).toBeNull();
    expect($('.vault-btn-cancel')?.textContent).toBe('关闭');
    act(() => $('.vault-btn-cancel')!.click());
    expect(p.onCancel).toHaveBeenCalledTimes(1);
  });

  it('submits only a typed password, by button and by Enter, not while busy', () => {
    const p = unlock();
    const btn = $('[data-action="vault-unlock"]') as HTMLButtonElement;
    expect(btn.disabled).toBe(true);
    key($('input')!, 'Enter');
    expect(p.onPassword).not.toHaveBeenCalled();
    type($('input'), 'secret12');
    key($('input')!, 'Enter');
    expect(p.onPassword).toHaveBeenCalledWith('secret12');
    unlock({ ...p, busy: true, progress: { done: 0, total: 0, kind: 'open', phase: '' } });
    key($('input')!, 'Enter');
    expect(p.onPassword).toHaveBeenCalledTimes(1);
    expect(text()).toContain('解锁中…');
    expect(text()).toContain('计算中');
    expect(text()).toContain('正在统计文件，请稍候…');
    escape();
    expect(p.onCancel).toHaveBeenCalledTimes(1);
  });

  it.each([
    [true, '密码错误', true, true],
    [false, '读取失败', false, false],
  ])('exists=%s shows the field %s and the error line', (exists, error, field, errorShown) => {
    unlock({ exists, error });
    expect(!!$('input')).toBe(field);
    expect(!!$('[data-testid="vault-error"]')).toBe(errorShown);
    expect(!!$('[data-testid="vault-missing"]')).toBe(!exists);
    expect(($('[data-action="vault-unlock"]') as HTMLButtonElement).disabled).toBe(true);
  });

  it('toggles reveal and shows the whole name as tooltip', () => {
    unlock({ name: '一个很长很长很长很长很长很长很长很长很长很长很长很长的文件夹名字' });
    expect((($('input') as HTMLInputElement).type)).toBe('password');
    act(() => $('button[aria-label="显示密码"]')!.click());
    expect((($('input') as HTMLInputElement).type)).toBe('text');
    expect($('.vault-name')!.title).toContain('文件夹名字');
  });
});

describe('lock dialog', () => {
  it('guides the two fields: short, hint, Enter to confirm, mismatch, start', () => {
    const p = lock();
    const [pw, confirm] = [$('[data-field="password"]')!, $('[data-field="confirm"]')!];
    const start = () => $('[data-action="vault-encrypt"]') as HTMLButtonElement;
    type(pw, '1234567');
    type(confirm, '1234567');
    expect(text()).toContain('密码至少 8 位');
    expect(start().disabled).toBe(true);
    type(confirm, '');
    type(pw, '12345678');
    expect(text()).toContain('请再输入一次密码以确认');
    key(pw, 'Enter');
    expect(document.activeElement).toBe(confirm);
    type(confirm, '1234567x');
    expect(text()).toContain('两次密码不一致');
    expect(text()).not.toContain('密码至少 8 位');
    type(confirm, '12345678');
    expect(start().disabled).toBe(false);
    key(confirm, 'Enter');
    expect(p.onEncrypt).toHaveBeenCalledWith('12345678', '12345678', false);
  });

  it('offers the unified password and starts without input', () => {
    const p = lock({ unifiedReady: true });
    const box = $('input[type="checkbox"]') as HTMLInputElement;
    expect(box.checked).toBe(true);
    expect($('[data-field="password"]')).toBeNull();
    act(() => box.click());
    expect($('[data-field="password"]')).not.toBeNull();
    act(() => ($('input[type="checkbox"]') as HTMLInputElement).click());
    act(() => $('[data-action="vault-encrypt"]')!.click());
    expect(p.onEncrypt).toHaveBeenCalledWith('', '', true);
  });

  it('automatic mode starts once and finishes 1400 ms after the result', () => {
    vi.useFakeTimers();
    const p = lock({ unifiedReady: true, autoMode: true });
    for (let i = 0; i < 3; i++) lock({ ...p, busy: i > 0 });
    lock({ ...p, busy: false });
    expect(p.onEncrypt).toHaveBeenCalledTimes(1);
    expect(p.onEncrypt).toHaveBeenCalledWith('', '', true);
    lock({ ...p, result });
    act(() => void vi.advanceTimersByTime(1399));
    expect(p.onDone).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(1));
    expect(p.onDone).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['busy', { busy: true }, 0, 0],
    ['result', { result }, 1, 0],
    ['form', {}, 0, 1],
  ] as const)('Escape on the %s face', (_face, over, done, cancel) => {
    const p = lock(over);
    escape();
    expect([vi.mocked(p.onDone).mock.calls.length, vi.mocked(p.onCancel).mock.calls.length]).toEqual([done, cancel]);
  });

  it('shows the recovery code, the storage and a pending clean-up', () => {
    lock({ result: { ...result, cleanupPending: true, tmpPath: 'C:\\tmp\\x' } });
    expect($('[data-testid="vault-recovery-code"]')!.textContent).toBe(result.recoveryCode);
    expect(text()).toContain('加密完成');
    expect(text()).toContain('D:\\BrindlecoveVaults');
    expect(text()).toContain('已打包 3 个文件 / 1 个文件夹。');
    expect(text()).toContain('将在下次启动时自动重试：C:\\tmp\\x');
  });
});

describe('Escape typed into a field', () => {
  it('closes the unlock dialog and the lock form from their focused fields', () => {
    const u = unlock();
    key($('input')!, 'Escape');
    expect(u.onCancel).toHaveBeenCalledTimes(1);
    render(null, host);
    const l = lock();
    key($('[data-field="confirm"]')!, 'Escape');
    expect(l.onCancel).toHaveBeenCalledTimes(1);
  });
});
