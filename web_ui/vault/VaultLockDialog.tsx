import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { bindEscapeKey, ESC_CRITICAL } from '../frame/escape';
import type { VaultProgress } from './progress';
import { lastComponent, lockFormState, MIN_PASSWORD } from './rules';
import type { EncryptResult } from './windowState';
import { EyeGlyph, PadlockGlyph } from './glyphs';
import { ProgressBar, sizeLine, useVaultProgressReadout } from './VaultProgressReadout';
import './vault.css';

export interface VaultLockDialogProps {
  visible: boolean;
  folderPath: string;
  error: string;
  busy: boolean;
  progress: VaultProgress | null;
  result: EncryptResult | null;
  unifiedReady?: boolean;
  autoMode?: boolean;
  onEncrypt: (password: string, confirm: string, useUnified: boolean) => void;
  onDone: () => void;
  onCancel: () => void;
}

/** How long the automatic mode leaves the result on screen. */
export const AUTO_DONE_MS = 1400;

export function VaultLockDialog(p: VaultLockDialogProps) {
  const unifiedReady = p.unifiedReady ?? false;
  const autoMode = p.autoMode ?? false;
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [useUnified, setUseUnified] = useState(unifiedReady);
  const [reveal, setReveal] = useState(false);
  const [copied, setCopied] = useState(false);
  const autoStarted = useRef(false);
  const pwInput = useRef<HTMLInputElement>(null);
  const confirmInput = useRef<HTMLInputElement>(null);
  const latest = useRef(p);
  latest.current = p;
  const readout = useVaultProgressReadout(p.busy, p.progress);
  // Whether the body goes on below its visible part (the fade at its foot says so).
  const bodyRef = useRef<HTMLDivElement>(null);
  const [moreBelow, setMoreBelow] = useState(false);
  const followBody = () => {
    const b = bodyRef.current;
    setMoreBelow(!!b && b.scrollTop + b.clientHeight < b.scrollHeight - 2);
  };
  useLayoutEffect(followBody);
  useEffect(() => {
    const b = bodyRef.current;
    if (!b || typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(followBody);
    watch.observe(b);
    return () => watch.disconnect();
  }, [p.visible, !!p.result, p.busy]);

  useEffect(() => {
    if (p.visible) setUseUnified(unifiedReady);
  }, [p.visible, unifiedReady]);

  // Automatic mode: start once per dialog, close a moment after the result.
  useEffect(() => {
    if (autoMode && p.visible && unifiedReady && !p.result && !p.busy && !autoStarted.current) {
      autoStarted.current = true;
      latest.current.onEncrypt('', '', true);
    }
  });
  useEffect(() => {
    if (!autoMode || !p.result) return;
    const t = setTimeout(() => latest.current.onDone(), AUTO_DONE_MS);
    return () => clearTimeout(t);
  }, [autoMode, p.result]);

  const onEscape = () => {
    if (latest.current.busy) return;
    if (latest.current.result) latest.current.onDone();
    else latest.current.onCancel();
  };
  bindEscapeKey(onEscape, { priority: ESC_CRITICAL, active: p.visible });
  // The page-wide stack leaves keys typed into fields alone; the fields here have the focus.
  const fieldEscape = (e: KeyboardEvent) => {
    if (e.key !== 'Escape') return false;
    e.preventDefault();
    onEscape();
    return true;
  };

  const showForm = p.visible && !p.result && !p.busy && !useUnified;
  useEffect(() => {
    if (showForm) pwInput.current?.focus();
  }, [showForm]);

  if (!p.visible) return null;
  const folderName = lastComponent(p.folderPath, '文件夹');
  const form = lockFormState(password, confirm, useUnified, p.busy);
  const start = () => {
    if (form.canStart) p.onEncrypt(password, confirm, useUnified);
  };
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(p.result?.recoveryCode ?? '');
      setCopied(true);
    } catch {
      setCopied(false);
    }
  };

  let body;
  let foot;
  if (p.result) {
    const r = p.result;
    body = (
      <div class="vault-result" data-testid="vault-result">
        <div class="vault-code-box">
          <div class="vault-code-warning">
            请立刻保存下面的恢复码（仅显示这一次）。忘记密码时靠它解锁：我们看不到您的密码，我们不保存您的密码，我们更无法找回您的密码。
          </div>
          <div class="vault-code-row">
            <span class="vault-code selectable" data-testid="vault-recovery-code">
              {r.recoveryCode}
            </span>
            <button type="button" class="vault-btn-small" onClick={() => void copy()}>
              {copied ? '已复制' : '复制'}
            </button>
          </div>
        </div>
        <p>密码只在首次设置时输入两次；之后在「密码箱」里点一下上锁即可，不用再输密码。</p>
        <p>原文件夹「{folderName}」没有丢失，内容已完整收进锁里。带锁入口已生成，双击输入密码即可原样还原。</p>
        <p>带锁入口会沿用这个文件夹原来的图标，只在右下角加一把小锁；解锁后原图标也会原样回来。</p>
        {r.storageRoot && (
          <p>
            加密数据保存在：
            <span class="selectable vault-path" title={r.storageRoot} data-testid="vault-storage-root">
              {r.storageRoot}
            </span>
            （请记住这个位置，重装系统后可在这里找回）
          </p>
        )}
        {r.catalogWarning && <p>{r.catalogWarning}</p>}
        <p>
          已打包 {r.fileCount} 个文件 / {r.dirCount} 个文件夹。
          {r.cleanupPending && (
            <span class="vault-red">
              {' '}明文临时目录未能清理（通常是有程序正在使用里面的文件）：将在下次启动时自动重试：{r.tmpPath}
            </span>
          )}
        </p>
      </div>
    );
    foot = (
      <button type="button" class="vault-btn vault-btn-primary vault-btn-full" data-action="vault-done" onClick={() => p.onDone()}>
        我已保存，完成
      </button>
    );
  } else if (p.busy) {
    body = (
      <>
        <div class="vault-progress vault-progress-panel" data-testid="vault-progress">
          <div class="vault-progress-line">
            <span>{p.progress?.phase || '正在准备…'}</span>
            <span>{readout.percentLabel}</span>
          </div>
          <ProgressBar readout={readout} height={8} />
          <div class="vault-progress-sizes">{readout.total > 0 ? sizeLine(readout) : '正在统计文件体积，请稍候…'}</div>
        </div>
        <div class="vault-centred-note">正在加密「{folderName}」，请勿关闭窗口或让电脑休眠</div>
      </>
    );
    foot = (
      <>
        <button type="button" class="vault-btn vault-btn-cancel" disabled>
          取消
        </button>
        <button type="button" class="vault-btn vault-btn-grey" disabled>
          加密中…
        </button>
      </>
    );
  } else {
    const onPwKey = (e: KeyboardEvent) => {
      if (fieldEscape(e) || e.key !== 'Enter') return;
      e.preventDefault();
      if (form.canStart) start();
      else if (password.length >= MIN_PASSWORD && confirm.length === 0) confirmInput.current?.focus();
    };
    body = (
      <>
        <p>整个文件夹会被打包加密，原位置只剩一个带锁的入口。双击它、输入密码即可还原。</p>
        {unifiedReady && (
          <label class="vault-check">
            <input type="checkbox" checked={useUnified} disabled={p.busy} onChange={(e) => setUseUnified((e.target as HTMLInputElement).checked)} />
            使用统一密码加密（本次运行已解锁，无需再输密码）
          </label>
        )}
        {!useUnified && (
          <>
            <p class="vault-secondary">首次设置密码需要输入两次，以防输错。设置完成后，以后上锁都不用再重复输入密码。</p>
            <div class="vault-field">
              <input
                ref={pwInput}
                type={reveal ? 'text' : 'password'}
                class="vault-input"
                data-field="password"
                placeholder="设置密码（至少 8 位）"
                autocomplete="new-password"
                value={password}
                onInput={(e) => setPassword((e.target as HTMLInputElement).value)}
                onKeyDown={onPwKey}
              />
              <button type="button" class="vault-eye" aria-label={reveal ? '隐藏密码' : '显示密码'} onClick={() => setReveal(!reveal)}>
                <EyeGlyph crossed={reveal} />
              </button>
            </div>
            <div class="vault-field">
              <input
                ref={confirmInput}
                type={reveal ? 'text' : 'password'}
                class="vault-input"
                data-field="confirm"
                placeholder="再次输入密码（必填）"
                autocomplete="new-password"
                value={confirm}
                onInput={(e) => setConfirm((e.target as HTMLInputElement).value)}
                onKeyDown={(e) => {
                  if (fieldEscape(e)) return;
                  if (e.key === 'Enter') {
                    e.preventDefault();
                    start();
                  }
                }}
              />
            </div>
            {form.problem && <div class="vault-error vault-error-small">{form.problem}</div>}
            {form.confirmHint && <div class="vault-secondary vault-small">{form.confirmHint}</div>}
          </>
        )}
        <div class="vault-warn-box">
          <div class="vault-warn-title">提醒：文件夹别塞太大</div>
          <div>
            文件越多、越大（尤其视频、压缩包、图片素材），加密就越慢；加密时还会临时占用约等于文件夹大小的磁盘空间。建议分批加密重要文件，加密过程中不要关闭窗口。
          </div>
        </div>
        {p.error && (
          <div class="vault-error" data-testid="vault-error">
            {p.error}
          </div>
        )}
      </>
    );
    foot = (
      <>
        <button type="button" class="vault-btn vault-btn-cancel" onClick={() => p.onCancel()}>
          取消
        </button>
        <button
          type="button"
          class={`vault-btn ${form.canStart ? 'vault-btn-primary' : 'vault-btn-grey'}`}
          data-action="vault-encrypt"
          disabled={!form.canStart}
          onClick={start}
        >
          开始加密
        </button>
      </>
    );
  }

  return (
    <div class="vault-backdrop" data-esc-overlay="true">
      <div class={`vault-card vault-card-lock${p.result ? ' vault-card-result' : ''}`} role="dialog" aria-modal="true" data-dialog="vault-lock">
        <div class="vault-head vault-head-left">
          <div class="vault-badge vault-badge-48">
            <PadlockGlyph size={24} />
          </div>
          <div class="vault-head-text">
            <div class="vault-title">{p.result ? '加密完成' : '加密此文件夹'}</div>
            <div class="vault-name" title={p.folderPath}>
              {folderName}
            </div>
          </div>
        </div>
        <div class="vault-body" ref={bodyRef} data-more={moreBelow ? 'true' : 'false'} onScroll={followBody}>
          {body}
        </div>
        <div class="vault-foot">{foot}</div>
      </div>
    </div>
  );
}
