import { useEffect, useRef, useState } from 'preact/hooks';

import { getAppVersion } from '../account/device';
import { openExternalLink } from '../notices/notices';
import { checkForUpdate, installUpdate, siteName, SKIPPED_VERSION_KEY, type UpdateCheckResult } from './update';
import './update.css';

export function updateTitle(s: { updating: boolean; checking: boolean; result: UpdateCheckResult | null }): string {
  if (s.updating) return '正在更新...';
  if (s.checking) return '检查更新中...';
  if (s.result?.available) return '发现新版本';
  if (s.result?.manualUpgrade) return '需要手动升级';
  if (s.result?.error) return '检查更新失败';
  return '已是最新版本';
}

export function UpdateDialog({ visible, onClose }: { visible: boolean; onClose: () => void }) {
  const [result, setResult] = useState<UpdateCheckResult | null>(null);
  const [checking, setChecking] = useState(false);
  const [updating, setUpdating] = useState(false);
  const [progress, setProgress] = useState(0);
  const [installError, setInstallError] = useState('');
  const [appVersion, setAppVersion] = useState('1.1.80');
  const checkRun = useRef(0);
  const [checksDone, setChecksDone] = useState(0);

  const runCheck = async () => {
    const mine = ++checkRun.current;
    setChecking(true);
    setInstallError('');
    const r = await checkForUpdate();
    if (mine !== checkRun.current) return;
    setResult(r);
    setChecking(false);
    setChecksDone((n) => n + 1);
  };

  useEffect(() => {
    if (!visible) return;
    void runCheck();
    void getAppVersion().then(setAppVersion, () => {});
    return () => {
      // The next opening starts with its own check, never with this one's answer.
      checkRun.current++;
      setChecking(true);
      setChecksDone(0);
    };
  }, [visible]);

  if (!visible) return null;

  const startUpdate = async () => {
    setUpdating(true);
    setInstallError('');
    setProgress(0);
    try {
      const failure = await installUpdate(setProgress);
      if (failure) setInstallError(`更新失败：${failure}`);
    } catch (e) {
      setInstallError(`更新失败：${e instanceof Error ? e.message : String(e)}`);
    } finally {
      setUpdating(false);
    }
  };

  const skip = () => {
    if (result?.version) {
      try {
        localStorage.setItem(SKIPPED_VERSION_KEY, result.version);
      } catch {
        // storage full or refused: the dialog still closes
      }
    }
    onClose();
  };

  const available = !!result?.available;
  const title = updateTitle({ updating, checking, result });
  const state = updating ? 'updating' : checking ? 'checking' : available ? 'available' : result?.manualUpgrade ? 'manual' : result?.error ? 'failed' : 'latest';
  const hint = result?.manualUpgrade;

  return (
    <div class="upd-backdrop" data-esc-overlay="true" data-dialog="update" data-state={state} data-checks={checksDone} role="dialog" aria-modal="true" aria-label={title}>
      <div class="upd-card liquid-card">
        <div class="upd-head">
          <div class="upd-glyph" aria-hidden="true">
            {updating ? (
              <svg class="upd-spin" viewBox="0 0 24 24" width="28" height="28" fill="none" stroke="#818cf8" stroke-width="2" stroke-linecap="round">
                <path d="M21 12a9 9 0 1 1-6.2-8.56" />
              </svg>
            ) : (
              <svg viewBox="0 0 24 24" width="28" height="28" fill="none" stroke="#818cf8" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">
                <path d="M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4" />
                <path d="M7 10l5 5 5-5" />
                <path d="M12 15V3" />
              </svg>
            )}
          </div>
          <div class="upd-title" data-update-title="true">{title}</div>
        </div>

        <div class="upd-body">
          {installError && <div class="upd-error" data-install-error="true">{installError}</div>}
          {checking && <div class="upd-muted">正在检查更新...</div>}
          {available && !updating && (
            <>
              <div class="upd-versions">
                <div class="upd-row">
                  <span>当前版本</span>
                  <span>v{appVersion}</span>
                </div>
                <div class="upd-row">
                  <span>最新版本</span>
                  <span class="upd-new" data-new-version="true">v{result?.version}</span>
                </div>
              </div>
              {result?.notes && (
                <div class="upd-notes">
                  <div class="upd-notes-head">更新内容：</div>
                  <div class="upd-notes-text">{result.notes}</div>
                </div>
              )}
            </>
          )}
          {!checking && !available && result?.error && (
            <div class="upd-error" data-check-error="true">
              {hint ? (
                <>
                  <div class="upd-error-title">当前版本已无法通过自动更新升级</div>
                  <div>
                    旧版本内置的更新校验密钥与现行版本不一致，自动更新通道不可用。 最新版本为 v{hint.version}
                    ，请下载完整安装包覆盖安装（已有图标与设置会保留）。
                  </div>
                  <button type="button" class="upd-btn upd-btn-primary upd-full" data-action="download-installer" onClick={() => void openExternalLink(hint.url)}>
                    下载最新版 v{hint.version}
                  </button>
                </>
              ) : (
                <>
                  <div>检查更新失败：{result.error}</div>
                  <div>请检查网络后重试，或到官网 {siteName()} 手动下载最新版本</div>
                </>
              )}
            </div>
          )}
          {!checking && !available && !result?.error && !installError && <div class="upd-muted upd-center">当前已是最新版本，无需更新</div>}
          {updating && (
            <div class="upd-progress" data-progress={progress}>
              <div class="upd-bar">
                <div class="upd-bar-fill" style={{ width: `${progress}%` }} />
              </div>
              <div class="upd-muted upd-center">{progress >= 100 ? '安装中，请稍候...' : `下载中 ${progress}%`}</div>
            </div>
          )}
        </div>

        {!updating && (
          <div class="upd-buttons">
            {available ? (
              <>
                <button type="button" class="upd-btn upd-btn-plain" data-action="skip-version" onClick={skip}>
                  跳过此版本
                </button>
                <button type="button" class="upd-btn upd-btn-glass" data-action="later" onClick={onClose}>
                  暂不更新
                </button>
                <button type="button" class="upd-btn upd-btn-primary" data-action="update-now" onClick={() => void startUpdate()}>
                  立即更新
                </button>
              </>
            ) : (
              <>
                <button type="button" class="upd-btn upd-btn-glass" data-action="close-update" onClick={onClose}>
                  关闭
                </button>
                {!checking && (
                  <button type="button" class="upd-btn upd-btn-primary" data-action="recheck" onClick={() => void runCheck()}>
                    重新检查
                  </button>
                )}
              </>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
