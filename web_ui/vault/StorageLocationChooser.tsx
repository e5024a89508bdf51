import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge/core';
import { open as openDialog } from '../bridge/dialog';
import { driveOptionText, vaultFailureText, type StorageDrive } from './rules';

export interface StorageInfo {
  defaultRoot: string;
  recommendedRoot: string;
  legacyRoot: string;
  drives: StorageDrive[];
  warning: string | null;
}

export interface StorageChooserDeps {
  invoke: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  pickFolder: () => Promise<unknown>;
}

const defaultDeps: StorageChooserDeps = {
  invoke: (cmd, args) => invoke(cmd, args ?? {}),
  pickFolder: () => openDialog({ directory: true, multiple: false, title: '选择加密数据保存位置' }),
};

export function StorageLocationChooser(p: { disabled: boolean; initialRoot: string; onChange: (root: string) => void; deps?: StorageChooserDeps }) {
  const deps = p.deps ?? defaultDeps;
  const [info, setInfo] = useState<StorageInfo | null>(null);
  const [root, setRoot] = useState('');
  const [expanded, setExpanded] = useState(false);
  const [picking, setPicking] = useState(false);
  const [message, setMessage] = useState('');
  const onChange = useRef(p.onChange);
  onChange.current = p.onChange;
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    deps
      .invoke<StorageInfo>('vault_storage_info', { requiredBytes: null })
      .then((a) => {
        if (!alive.current) return;
        setInfo(a);
        const r = p.initialRoot || a.defaultRoot || a.recommendedRoot || a.legacyRoot || '';
        setRoot(r);
        onChange.current(r);
      })
      .catch((e) => alive.current && setMessage(vaultFailureText(e, '读取磁盘信息失败')));
    return () => void (alive.current = false);
  }, []);

  const pickFolder = async () => {
    if (p.disabled || picking) return;
    setPicking(true);
    setMessage('');
    try {
      const chosen = await deps.pickFolder();
      if (typeof chosen !== 'string' || !chosen) return;
      const a = await deps.invoke<{ root: string; warning: string | null }>('vault_set_storage', { root: chosen });
      if (!alive.current) return;
      setRoot(a.root);
      onChange.current(a.root);
      setMessage(a.warning || '已设置保存位置');
      const fresh = await deps.invoke<StorageInfo>('vault_storage_info', { requiredBytes: null });
      if (alive.current) setInfo(fresh);
    } catch (e) {
      if (alive.current) setMessage(vaultFailureText(e, '设置保存位置失败'));
    } finally {
      if (alive.current) setPicking(false);
    }
  };

  const drives = info?.drives ?? [];
  const isDriveRoot = drives.some((d) => d.root === root);
  return (
    <div class="vsc" data-testid="storage-chooser">
      <button type="button" class="vsc-head" disabled={p.disabled} onClick={() => setExpanded(!expanded)}>
        <span class="vsc-root">加密数据保存位置：{root || '读取中…'}</span>
        <span class="vsc-toggle">{expanded ? '收起' : '更改'}</span>
      </button>
      {expanded && (
        <div class="vsc-body">
          <select
            class="vsc-select"
            disabled={p.disabled || !info}
            value={isDriveRoot ? root : ''}
            onChange={(e) => {
              const r = (e.target as HTMLSelectElement).value;
              if (!r) return;
              setRoot(r);
              onChange.current(r);
              setMessage('');
            }}
          >
            {!isDriveRoot && <option value="">{root || '请选择磁盘'}</option>}
            {drives.map((d) => (
              <option key={d.root} value={d.root}>
                {driveOptionText(d)}
              </option>
            ))}
          </select>
          <button type="button" class="vault-btn-small" data-action="vault-pick-folder" disabled={p.disabled || picking} onClick={() => void pickFolder()}>
            {picking ? '处理中…' : '自定义位置…'}
          </button>
          {info?.warning && <div class="vault-secondary vault-small">{info.warning}</div>}
          {message && (
            <div class="vault-secondary vault-small" data-testid="storage-message">
              {message}
            </div>
          )}
          <div class="vault-secondary vault-small">加密不等于备份：重要文件请另外备份到网盘、移动硬盘或别的电脑。请不要把保存位置放在网盘同步文件夹里。</div>
        </div>
      )}
    </div>
  );
}
