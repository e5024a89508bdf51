// The vault settings panel's commands, messages and its password field and storage chooser.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clampUtf8Bytes, driveOptionText, formatFreeSpace, formatLockTime, utf8ByteLength, type StorageDrive } from '../vault/rules';
import { VaultPanelController, type VaultPanelState, type VaultProfile } from '../vault/panelState';
import { VaultPasswordField } from '../vault/VaultPasswordField';
import { VaultSettingsPanel } from '../vault/VaultSettingsPanel';
import { StorageLocationChooser, type StorageChooserDeps } from '../vault/StorageLocationChooser';

let host: HTMLElement;
beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
});
afterEach(() => {
  render(null, host);
  host.remove();
});

const GIB = 1024 ** 3;
const drive = (over: Partial<StorageDrive> = {}): StorageDrive => ({
  drive: 'D:\\', label: 'Data', isSystem: false, totalBytes: 931.5 * GIB, freeBytes: 120.5 * GIB, volumeSerial: '1',
  root: 'D:\\BrindlecoveVaults', recommended: true, usable: true, warning: null, ...over,
});

describe('panel texts', () => {
  it.each([
    ['abc', 15, 'abc'],
    ['一二三四五', 15, '一二三四五'],
    ['一二三四五六', 15, '一二三四五'],
    ['1234567890123456', 15, '123456789012345'],
    ['12345678901234😀', 15, '12345678901234'],
  ])('clamps %j to %d bytes', (text, max, out) => {
    expect(clampUtf8Bytes(text, max)).toBe(out);
    expect(utf8ByteLength(out)).toBeLessThanOrEqual(max);
  });

  it.each([
    [drive(), 'D:\\ (Data) · 可用 120.5 / 共 931.5 GB · 推荐'],
    [drive({ label: '', recommended: false, isSystem: true }), 'D:\\  · 可用 120.5 / 共 931.5 GB · 系统盘'],
  ])('drive option %#', (d, text) => expect(driveOptionText(d)).toBe(text));

  it('formats free space and lock times', () => {
    expect([formatFreeSpace(1.6 * GIB), formatFreeSpace(600 * 1024 * 1024), formatFreeSpace(0)]).toEqual(['2 GB', '600 MB', '0 MB']);
    expect(formatLockTime(0)).toBe('—');
    const t = new Date(2025, 2, 7, 9, 5).getTime() / 1000;
    expect(formatLockTime(t)).toBe('2025-03-07 09:05');
  });
});

const row: VaultProfile = {
  id: 'v1', name: 'Docs', originalPath: 'C:\\Docs', shellPath: 'C:\\Docs.zqlock', root: 'D:\\BrindlecoveVaults', drive: 'D:\\',
  state: 'locked', passwordSet: true, passwordMode: 'independent', hideLock: false, recoveryCode: 'AAAAA-B', plainExists: false,
  containerExists: true, createdAt: 1, lastLockedAt: 2,
};

function panel(answers: Record<string, (args?: Record<string, unknown>) => unknown>) {
  const calls: Array<[string, Record<string, unknown> | undefined]> = [];
  let state!: VaultPanelState;
  const base: Record<string, (args?: Record<string, unknown>) => unknown> = {
    vault_profile_list: () => [row],
    vault_settings_get: () => ({ unifiedEnabled: false }),
    vault_storage_info: () => ({ drives: [drive()], defaultRoot: 'D:\\BrindlecoveVaults' }),
    vault_scan_libraries: () => [],
    ...answers,
  };
  const ctl = new VaultPanelController(
    {
      invoke: async <T,>(cmd: string, args?: Record<string, unknown>) => {
        calls.push([cmd, args]);
        const f = base[cmd];
        if (!f) throw new Error('unexpected ' + cmd);
        return (await f(args)) as T;
      },
    },
    (s) => (state = s),
  );
  return { ctl, calls, get state() { return state; }, sent: (cmd: string) => calls.filter((c) => c[0] === cmd).map((c) => c[1]) };
}

describe('panel commands', () => {
  it('re-lock asks for the password once when the program remembers no key', async () => {
    let n = 0;
    const p = panel({
      vault_relock: () => (n++ === 0 ? Promise.reject('本次运行尚未记住密钥，请输入一次密码后再上锁') : { fileCount: 4, cleanupPending: true, tmpPath: 'C:\\t' }),
    });
    expect(await p.ctl.relock(row, '')).toBe(false);
    expect([p.state.relockPromptId, p.state.errorMessage, p.state.relocking, p.state.jobProgress]).toEqual(['v1', '本次运行尚未记住密钥，请输入一次密码后再上锁', false, null]);
    expect(await p.ctl.relock(row, 'pw123456')).toBe(true);
    expect(p.state.okMessage).toBe('已重新上锁：4 个文件。注意：临时目录未清理 C:\\t');
    expect(p.state.relockPromptId).toBeNull();
    expect(p.sent('vault_relock')).toEqual([{ vaultId: 'v1', password: null }, { vaultId: 'v1', password: 'pw123456' }]);
  });

  it.each([
    ['unlock', (c: VaultPanelController) => c.unlock(row, ''), '请输入密码'],
    ['change, short', (c: VaultPanelController) => c.changePassword(row, 'old', '1234567', '1234567'), '请填好旧密码和两次新密码（8–15 位）'],
    ['recovery, blank', (c: VaultPanelController) => c.recoveryUnlock(row, '   '), '请输入恢复码'],
    ['adopt', (c: VaultPanelController) => c.adopt(row, ''), '请输入该文件夹当前的独立密码'],
    ['unified, 7 bytes', (c: VaultPanelController) => c.unifiedSetup('1234567', '1234567'), '统一密码至少 8 位，最多 15 位'],
    ['unified, differ', (c: VaultPanelController) => c.unifiedSetup('一二三四五', '一二三四六'), '两次输入的统一密码不一致'],
    ['unified unlock', (c: VaultPanelController) => c.unifiedUnlock(''), '请输入统一密码'],
  ])('%s is refused in the page', async (_n, act_, text) => {
    const p = panel({});
    expect(await act_(p.ctl)).toBe(false);
    expect(p.state.errorMessage).toBe(text);
    expect(p.calls).toEqual([]);
  });

  it('sends a trimmed recovery code with its hyphens and reports the restored path', async () => {
    const p = panel({ vault_unlock_by_recovery: () => ({ path: 'C:\\Docs' }) });
    expect(await p.ctl.recoveryUnlock(row, '  AAAAA-BBBBB  ')).toBe(true);
    expect(p.sent('vault_unlock_by_recovery')).toEqual([{ shellPath: 'C:\\Docs.zqlock', recoveryCode: 'AAAAA-BBBBB' }]);
    expect(p.state.okMessage).toBe('已用恢复码解锁：C:\\Docs。再次加密这个文件夹时可以设置一个新密码。');
    expect(p.sent('vault_profile_list').length).toBe(1);
  });

  it('cancelled removal sends nothing; confirmed removal reports the count', async () => {
    const p = panel({ vault_profile_remove: () => ({ success: true }) });
    expect(await p.ctl.remove(row, () => false)).toBe(false);
    expect(p.calls).toEqual([]);
    const ask = vi.fn(() => true);
    expect(await p.ctl.remove(row, ask)).toBe(true);
    expect((ask.mock.calls[0] as unknown as string[])[0]).toContain('从列表移除「Docs」？\n\n只移除这条记录');
    expect(p.state.okMessage).toBe('已移除 1 条记录，磁盘上的数据没有删除');
  });

  it.each([
    [{ locked: 2, failed: [], total: 2 }, '全部上锁完成：2 个文件夹', ''],
    [{ locked: 1, failed: ['A：密码错误', 'B：占用'], total: 3 }, '', '已上锁 1 个，失败 2 个：A：密码错误；B：占用'],
    [{ locked: 0, failed: [], total: 0 }, '没有需要上锁的统一密码文件夹', ''],
    [{ locked: 0, failed: [], total: 2 }, '未上锁任何文件夹', ''],
  ])('batch re-lock %j', async (answer, ok, err) => {
    const p = panel({ vault_relock_all: () => answer });
    await p.ctl.relockAll();
    expect([p.state.okMessage, p.state.errorMessage, p.state.relockAllRunning]).toEqual([ok, err, false]);
  });

  it('saves settings, keeps the old ones on a refusal, and never echoes a password', async () => {
    const p = panel({
      vault_settings_set: (a) => (a!.lockAfterFailures === 120 ? Promise.reject('连错次数应在 0~99 之间') : { lockAfterFailures: a!.lockAfterFailures }),
      vault_unified_unlock: () => Promise.reject('统一密码错误: hunter22x'),
    });
    expect(await p.ctl.saveSetting({ lockAfterFailures: 12 })).toBe(true);
    expect([p.state.settings?.lockAfterFailures, p.state.okMessage]).toEqual([12, '设置已保存']);
    expect(await p.ctl.saveSetting({ lockAfterFailures: 120 })).toBe(false);
    expect([p.state.settings?.lockAfterFailures, p.state.errorMessage]).toEqual([12, '连错次数应在 0~99 之间']);
    await p.ctl.unifiedUnlock('hunter22x');
    expect(p.state.errorMessage).toBe('统一密码错误: ***');
  });

  it('routes progress only while a re-lock runs, and leaves the same location alone', async () => {
    const p = panel({ vault_set_storage: () => ({ root: 'E:\\V' }) });
    await p.ctl.reload();
    p.ctl.progressEvent({ done: 1, total: 2, phase: 'x' });
    expect(p.state.jobProgress).toBeNull();
    p.ctl.set({ relocking: true });
    p.ctl.progressEvent({ done: 1, total: 3, phase: '正在加密文件' });
    expect(p.state.jobProgress).toEqual({ phase: '正在加密文件', pct: 33 });
    await p.ctl.setDefaultRoot('D:\\BrindlecoveVaults');
    await p.ctl.setDefaultRoot('');
    expect(p.sent('vault_set_storage')).toEqual([]);
    await p.ctl.setDefaultRoot('E:\\V');
    expect([p.state.defaultRoot, p.state.okMessage]).toEqual(['E:\\V', '默认保存位置已更新']);
  });
});

describe('panel views', () => {
  it('the password field never holds more than 15 bytes', () => {
    const seen: string[] = [];
    act(() => render(<VaultPasswordField value="" onChange={(v) => seen.push(v)} />, host));
    const input = host.querySelector('input')!;
    act(() => {
      input.value = '一二三四五六';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(seen).toEqual(['一二三四五']);
    expect((host.querySelector('button') as HTMLButtonElement).tabIndex).toBe(-1);
  });

  it('the chooser shows a custom location first and reports a picked folder', async () => {
    const changes: string[] = [];
    let pick: unknown = null;
    const deps: StorageChooserDeps = {
      invoke: vi.fn(async (cmd: string) => {
        if (cmd === 'vault_storage_info') return { defaultRoot: 'D:\\Mine', recommendedRoot: '', legacyRoot: '', drives: [drive()], warning: null } as any;
        if (cmd === 'vault_set_storage') return { root: 'C:\\Vaults', warning: '你选的是系统盘：重装系统后需要用「找回已有加密文件夹」重新登记，且系统盘空间有限' } as any;
        throw new Error(cmd);
      }),
      pickFolder: async () => pick,
    };
    await act(async () => render(<StorageLocationChooser disabled={false} initialRoot="" onChange={(r) => changes.push(r)} deps={deps} />, host));
    await act(async () => (host.querySelector('.vsc-head') as HTMLButtonElement).click());
    const select = host.querySelector('select')!;
    expect(select.value).toBe('');
    expect(select.options[0].textContent).toBe('D:\\Mine');
    expect(changes).toEqual(['D:\\Mine']);
    await act(async () => (host.querySelector('[data-action="vault-pick-folder"]') as HTMLButtonElement).click());
    expect(changes).toEqual(['D:\\Mine']);
    expect(host.querySelector('[data-action="vault-pick-folder"]')!.textContent).toBe('自定义位置…');
    pick = 'C:\\Vaults';
    await act(async () => (host.querySelector('[data-action="vault-pick-folder"]') as HTMLButtonElement).click());
    expect(changes).toEqual(['D:\\Mine', 'C:\\Vaults']);
    await act(async () => {
      await vi.waitFor(() => expect(host.querySelector('[data-testid="storage-message"]')?.textContent).toContain('你选的是系统盘'));
    });
  });
});

describe('panel page', () => {
  const chooserDeps: StorageChooserDeps = { invoke: async () => ({ drives: [], defaultRoot: 'D:\\BrindlecoveVaults' }) as any, pickFolder: async () => null };
  const q = <T extends Element = HTMLElement>(sel: string) => host.querySelector(sel) as T | null;
  const typeIn = (el: Element, value: string) =>
    act(() => {
      (el as HTMLInputElement).value = value;
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });
  const show = async (answers: Record<string, (args?: Record<string, unknown>) => unknown>, settings: Record<string, unknown> = {}, pickFolder?: () => Promise<unknown>) => {
    const calls: Array<[string, Record<string, unknown> | undefined]> = [];
    const base: Record<string, (args?: Record<string, unknown>) => unknown> = {
      vault_profile_list: () => [row],
      vault_settings_get: () => ({ unifiedEnabled: true, unifiedReady: false, lockAfterFailures: 5, lockSeconds: 60, rememberKey: 'session', ...settings }),
      vault_storage_info: () => ({ drives: [], defaultRoot: 'D:\\BrindlecoveVaults' }),
      vault_scan_libraries: () => [],
      vault_cleanup_hint: () => null,
      ...answers,
    };
    const deps = {
      invoke: async <T,>(cmd: string, args?: Record<string, unknown>) => {
        calls.push([cmd, args]);
        const f = base[cmd];
        if (!f) throw new Error('unexpected ' + cmd);
        return (await f(args)) as T;
      },
      pickFolder,
    };
    await act(async () => render(<VaultSettingsPanel onClose={() => {}} deps={deps} chooserDeps={chooserDeps} />, host));
    await act(async () => {});
    return calls;
  };

  it('「找回」: 刷新列表 scans again, and 选择文件夹… imports the folder picked, saying so by the section when it holds none', async () => {
    const picks = ['C:\\备份\\vaults', 'C:\\空的', null];
    const calls = await show(
      {
        vault_import_library: (a) => (a?.root === 'C:\\备份\\vaults' ? { imported: 2, rebuilt: 0, root: a.root } : { imported: 0, rebuilt: 0, root: a?.root }),
      },
      {},
      async () => picks.shift(),
    );
    const scans = () => calls.filter(([c]) => c === 'vault_scan_libraries').length;
    const before = scans();
    await act(async () => q<HTMLButtonElement>('[data-action="library-rescan"]')!.click());
    await act(async () => await new Promise((r) => setTimeout(r, 0)));
    expect(scans()).toBe(before + 1);

    await act(async () => q<HTMLButtonElement>('[data-action="library-pick"]')!.click());
    await act(async () => await new Promise((r) => setTimeout(r, 0)));
    expect(calls.filter(([c]) => c === 'vault_import_library').map(([, a]) => a)).toEqual([{ root: 'C:\\备份\\vaults' }]);
    expect(q('[data-testid="panel-ok"]')?.textContent).toBe('已找回 2 个保管库，重建 0 个带锁入口');

    await act(async () => q<HTMLButtonElement>('[data-action="library-pick"]')!.click());
    await act(async () => await new Promise((r) => setTimeout(r, 0)));
    expect(q('[data-action="library-pick"]')!.closest('.vsp-section')!.querySelector('[data-testid="form-error"]')?.textContent).toBe(
      'C:\\空的 里没有找到加密文件夹，请选择保管库所在的文件夹（里面是一串字母数字命名的子文件夹）',
    );
    // Cancelled: nothing is imported.
    await act(async () => q<HTMLButtonElement>('[data-action="library-pick"]')!.click());
    await act(async () => await new Promise((r) => setTimeout(r, 0)));
    expect(calls.filter(([c]) => c === 'vault_import_library')).toHaveLength(2);
  });

  // A refusal of a form's command shows by that form's fields, not at the top of the page.
  it.each([
    ['row-unlock', 'form-unlock', 'vault_unlock', '解密失败：数据损坏或密钥错误', ['Wrong-Pass-1'], 'form-unlock'],
    ['row-change', 'form-change', 'vault_change_password', '旧密码错误', ['Old-Pass-1', 'New-Pass-22', 'New-Pass-22'], 'form-change'],
    ['row-recovery', 'form-recovery', 'vault_unlock_by_recovery', '恢复码不正确', ['AAAAA-BBBBB'], 'form-recovery'],
    ['row-adopt', 'form-adopt', 'vault_unified_adopt', '解密失败：数据损坏或密钥错误', ['Wrong-Pass-1'], 'form-adopt'],
    ['row-unlock', 'form-unlock', 'vault_unlock', '请输入密码', [], 'form-unlock'],
  ])('%s, %s: %s answers "%s"', async (open, form, cmd, text, typed, submit) => {
    await show({ [cmd]: () => Promise.reject(text) });
    await act(async () => q<HTMLButtonElement>(`[data-action="${open}"]`)!.click());
    const inputs = [...host.querySelectorAll(`[data-testid="${form}"] input`)];
    for (const [i, v] of typed.entries()) typeIn(inputs[i], v);
    await act(async () => q<HTMLButtonElement>(`[data-action="${submit}"]`)!.click());
    await act(async () => {});
    expect(q(`[data-testid="${form}"] [data-testid="form-error"]`)?.textContent).toBe(text);
    expect(q('[data-testid="panel-error"]')).toBeNull();
    // The typed text stays for another try; closing the form takes its error with it.
    if (typed.length) expect((inputs[0] as HTMLInputElement).value).toBe(typed[0]);
    await act(async () => q<HTMLButtonElement>(`[data-action="${open}"]`)!.click());
    expect(q('[data-testid="form-error"]')).toBeNull();
  });

  it('shows a failure that belongs to no form at the top', async () => {
    await show({ vault_clear_remembered_keys: () => Promise.reject('清除失败') });
    await act(async () => [...host.querySelectorAll('button')].find((b) => b.textContent === '清除记住的密钥')!.click());
    await act(async () => {});
    expect(q('[data-testid="panel-error"]')?.textContent).toBe('清除失败');
    expect(q('[data-testid="form-error"]')).toBeNull();
  });

  it('saves each keystroke of a number in order and keeps the field while they run', async () => {
    const answers: Array<(v: unknown) => void> = [];
    const calls = await show({
      vault_settings_set: (a) =>
        new Promise((resolve, reject) => {
          answers.push(() => (a!.lockAfterFailures === 120 ? reject('连错次数应在 0~99 之间') : resolve({ lockAfterFailures: a!.lockAfterFailures, lockSeconds: 60 })));
        }),
    });
    const field = q<HTMLInputElement>('[data-testid="lock-after"]')!;
    field.focus();
    for (const text of ['1', '12', '120']) {
      typeIn(field, text);
      // Each keystroke finds the field usable and focused, whatever is still being saved.
      expect([field.disabled, document.activeElement === field]).toEqual([false, true]);
    }
    // One save at a time, in the order typed.
    for (let i = 0; i < 3; i++) {
      await vi.waitFor(() => expect(answers.length).toBe(i + 1));
      await act(async () => answers[i](undefined));
    }
    // The refused third keystroke leaves the last saved value in the field.
    await vi.waitFor(() => expect(field.value).toBe('12'));
    expect(calls.filter((c) => c[0] === 'vault_settings_set').map((c) => c[1])).toEqual([{ lockAfterFailures: 1 }, { lockAfterFailures: 12 }, { lockAfterFailures: 120 }]);
    // The refusal shows in the field's own row, where the user typed.
    expect(field.closest('.vsp-row')!.querySelector('[data-testid="form-error"]')?.textContent).toBe('连错次数应在 0~99 之间');
    expect(q('[data-testid="panel-error"]')).toBeNull();
  });
});
