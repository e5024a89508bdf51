import { useEffect, useRef, useState } from 'preact/hooks';
import { bindEscapeKey, ESC_CRITICAL } from '../frame/escape';
import type { VaultProgress } from './progress';
import { EyeGlyph, PadlockGlyph } from './glyphs';
import { ProgressBar, sizeLine, useVaultProgressReadout } from './VaultProgressReadout';
import './vault.css';

export interface VaultUnlockDialogProps {
  visible: boolean;
  name: string;
  exists: boolean;
  error: string;
  /** The folder is back; what could not be cleaned up after it. The dialog then only reports. */
  notice?: string;
  busy: boolean;
  progress: VaultProgress | null;
  onPassword: (password: string) => void;
  onCancel: () => void;
}

export function VaultUnlockDialog(p: VaultUnlockDialogProps) {
  const [password, setPassword] = useState('');
  const [reveal, setReveal] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const readout = useVaultProgressReadout(p.busy, p.progress);
  bindEscapeKey(() => p.onCancel(), { priority: ESC_CRITICAL, active: p.visible });
  useEffect(() => {
    if (p.visible && p.exists) input.current?.focus();
  }, [p.visible, p.exists]);
  if (!p.visible) return null;

  const canSubmit = p.exists && !p.busy && password.length > 0;
  const submit = () => {
    if (canSubmit) p.onPassword(password);
  };
  return (
    <div class="vault-backdrop" data-esc-overlay="true">
      <div class="vault-card vault-card-unlock" role="dialog" aria-modal="true" data-dialog="vault-unlock">
        <div class="vault-head vault-head-centred">
          <div class="vault-badge vault-badge-56">
            <PadlockGlyph size={28} />
          </div>
          <div class="vault-title">加密文件夹</div>
          <div class="vault-name" title={p.name}>
            {p.name}
          </div>
        </div>
        <div class="vault-body">
          {p.notice ? (
            <div class="vault-done" data-testid="vault-done">
              <div class="vault-done-title">✓ 文件夹已解锁</div>
              <div class="vault-secondary vault-small" data-testid="vault-notice">
                {p.notice}
              </div>
            </div>
          ) : p.exists ? (
            <>
              <div class="vault-field">
                <input
                  ref={input}
                  type={reveal ? 'text' : 'password'}
                  class="vault-input"
                  placeholder="请输入密码"
                  autocomplete="off"
                  value={password}
                  onInput={(e) => setPassword((e.target as HTMLInputElement).value)}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') {
                      e.preventDefault();
                      submit();
                    } else if (e.key === 'Escape') {
                      // The page-wide stack leaves keys typed into fields alone; this field is the
                      // dialog's only one and has the focus from the start.
                      e.preventDefault();
                      p.onCancel();
                    }
                  }}
                />
                <button type="button" class="vault-eye" aria-label={reveal ? '隐藏密码' : '显示密码'} onClick={() => setReveal(!reveal)}>
                  <EyeGlyph crossed={reveal} />
                </button>
              </div>
              {p.error && (
                <div class="vault-error vault-error-small" data-testid="vault-error">
                  {p.error}
                </div>
              )}
              {p.busy && (
                <div class="vault-progress" data-testid="vault-progress">
                  <div class="vault-progress-line">
                    <span>{p.progress?.phase || '正在校验并还原文件…'}</span>
                    <span>{readout.percentLabel}</span>
                  </div>
                  <ProgressBar readout={readout} height={6} />
                  <div class="vault-progress-sizes">
                    {readout.total > 0 ? `${sizeLine(readout)} · 请勿关闭本窗口` : '正在统计文件，请稍候…'}
                  </div>
                </div>
              )}
            </>
          ) : (
            <div class="vault-missing" data-testid="vault-missing">
              容器不存在或已被移动，无法解锁
            </div>
          )}
        </div>
        <div class="vault-foot">
          <button type="button" class="vault-btn vault-btn-cancel" onClick={() => p.onCancel()}>
            {p.notice ? '关闭' : '取消'}
          </button>
          {!p.notice && (
            <button
              type="button"
              class={`vault-btn ${p.busy || password.length === 0 ? 'vault-btn-grey' : 'vault-btn-primary'}`}
              data-action="vault-unlock"
              disabled={!canSubmit}
              onClick={submit}
            >
              {p.busy ? '解锁中…' : '解锁并打开'}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
