import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { hasShellBridge, invoke } from '../bridge/core';
import { open as openDialog } from '../bridge/dialog';
import { listen } from '../bridge/event';
import { bindEscapeKey, ESC_PAGE } from '../frame/escape';
import { formatFreeSpace } from './rules';
import { initialVaultPanelState, VaultPanelController, type VaultPanelDeps, type VaultSettings } from './panelState';
import { StorageLocationChooser, type StorageChooserDeps } from './StorageLocationChooser';
import { VaultList } from './VaultList';
import { FormError } from './VaultPasswordField';
import { UnifiedPasswordSections } from './UnifiedPasswordSections';
import './vault.css';

const defaultDeps: VaultPanelDeps = {
  invoke: (cmd, args) => invoke(cmd, args ?? {}),
  pickFolder: () => openDialog({ directory: true, multiple: false, title: '选择保管库所在的文件夹' }),
};

const mb1 = (bytes: number) => (bytes / 1048576).toFixed(1);

// The page "密码箱" of the main window.
export function VaultSettingsPanel({ onClose, deps = defaultDeps, chooserDeps }: { onClose: () => void; deps?: VaultPanelDeps; chooserDeps?: StorageChooserDeps }) {
  const [st, setSt] = useState(initialVaultPanelState);
  const ctl = useMemo(() => new VaultPanelController(deps, setSt), [deps]);
  const [unifiedTicked, setUnifiedTicked] = useState(false);

  useEffect(() => {
    void ctl.reload();
    void ctl.loadCleanupHint();
    let ended = false;
    const offs: Array<() => void> = [];
    const keep = (p: Promise<() => void>) => void p.then((off) => (ended ? off() : offs.push(off))).catch(() => {});
    if (hasShellBridge) {
      keep(listen('vault-changed', () => void ctl.reload()));
      keep(listen('vault-progress', (e) => ctl.progressEvent(e.payload)));
    }
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'F5') {
        e.preventDefault();
        void ctl.reload();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => {
      ended = true;
      ctl.dispose();
      window.removeEventListener('keydown', onKey);
      for (const off of offs) off();
    };
  }, [ctl]);

  useEffect(() => {
    if (st.settings?.unifiedEnabled) setUnifiedTicked(true);
  }, [st.settings?.unifiedEnabled]);

  bindEscapeKey(
    () => {
      if (!ctl.state.busy) onClose();
    },
    { priority: ESC_PAGE },
  );

  const s = st.settings;
  const hint = st.cleanupHint;
  // A refused setting shows in its own row, by the control that was changed.
  const save = (row: string, patch: Partial<VaultSettings>) => ctl.saveSetting(patch, `setting:${row}`);
  return (
    <div class="vsp" data-view="vault-settings">
      <div class="vsp-header">
        <button type="button" class="vsp-back" title="返回图库" aria-label="返回图库" disabled={st.busy} onClick={onClose}>
          ‹
        </button>
        <h2 class="vsp-title">密码箱</h2>
        <span class="vsp-pill">改密码 · 恢复码解锁 · 找回文件夹 · 一键上锁 · 免密设置</span>
        <span class="vsp-muted vsp-right">忘了密码不用慌：用加密时保存的恢复码就能打开文件夹</span>
      </div>
      <div class="vsp-scroll">
        <div class="vsp-column">
          {st.errorMessage && st.errorAt === null && (
            <div class="vault-error" data-testid="panel-error">
              {st.errorMessage}
            </div>
          )}
          {st.okMessage && (
            <div class="vault-secondary" data-testid="panel-ok">
              {st.okMessage}
            </div>
          )}
          {hint && !st.hintDismissed && (hint.orphanCount > 0 || hint.backupCount > 0) && (
            <div class="vsp-blue" data-testid="cleanup-hint">
              <div class="vault-warn-title">检测到可整理项（程序不会自动删除任何数据）</div>
              {hint.orphanCount > 0 && (
                <div>
                  有 {hint.orphanCount} 个加密容器找不到对应的带锁入口（约 {mb1(hint.orphanBytes)} MB）。里面的数据可能完好，先用「找回保管库」补回入口；确认不再需要后再手动处理容器目录。
                </div>
              )}
              {hint.backupCount > 0 && (
                <div>
                  有 {hint.backupCount} 个历史解锁备份 .zqbak（约 {mb1(hint.backupBytes)} MB）。确认文件夹数据无误后，可手动删除这些备份释放空间。
                </div>
              )}
              {(hint.uniqueBackupCount ?? 0) > 0 && (
                <div class="vault-error" data-testid="cleanup-hint-unique">
                  其中 {hint.uniqueBackupCount} 个备份里有文件夹中没有的文件（可能是仅有的一份），删除前请先打开核对。
                </div>
              )}
              <button type="button" class="vault-btn-small" title="不再提示" onClick={() => ctl.set({ hintDismissed: true })}>
                知道了
              </button>
            </div>
          )}
          <div class="vault-warn-box">
            <div class="vault-warn-title">重要提醒：文件夹别塞太大</div>
            <div>
              加密要把整个文件夹逐块读一遍、算校验、再写一份加密数据。文件越多越大（视频、压缩包、图片素材尤其明显），耗时就越长；过程中还要临时占用约等于文件夹大小的磁盘空间。建议分批加密重要文件，加密或上锁时不要关闭软件。
            </div>
          </div>

          <VaultList ctl={ctl} st={st} />
          <UnifiedPasswordSections ctl={ctl} st={st} ticked={unifiedTicked} setTicked={setUnifiedTicked} />

          <section class="vsp-section">
            <div class="vsp-row">
              <h3 class="vsp-grow">找回已有加密文件夹</h3>
              <button type="button" class="vault-btn-small" data-action="library-rescan" title="重新扫描各磁盘的保管库" disabled={st.busy} onClick={() => void ctl.reload()}>
                刷新列表
              </button>
              <button type="button" class="vault-btn-small" data-action="library-pick" title="保管库被移动、复制或放在备份文件夹里时，在这里选中它现在的文件夹" disabled={st.busy} onClick={() => void ctl.importPickedFolder()}>
                选择文件夹…
              </button>
            </div>
            <p class="vault-secondary">
              重装系统或换了电脑后，在这里扫描各磁盘的保管库，重新登记找回入口。数据本身一直在保管库里，不会丢失；重新登记只是把带锁入口补回原文件夹所在位置，不会改动或重复加密里面的文件。保管库被移动、复制或放在备份文件夹里扫描不到时，用「选择文件夹…」选中它现在的文件夹。
            </p>
            <FormError st={st} at="import" />
            {st.libraries.length === 0 ? (
              <p class="vsp-muted">没有扫描到保管库。</p>
            ) : (
              st.libraries.map((lib) => (
                <div class="vsp-card vsp-row" key={lib.root} data-testid="vault-library">
                  <div class="vsp-grow">
                    <div>
                      {lib.drive} {lib.label} · {lib.count} 个加密文件夹
                    </div>
                    <div class="vault-name vsp-muted" title={lib.root}>
                      {lib.root}
                    </div>
                  </div>
                  <button type="button" class="vault-btn-small" disabled={st.busy} onClick={() => void ctl.importLibrary(lib.root)}>
                    重新登记
                  </button>
                </div>
              ))
            )}
          </section>

          <section class="vsp-section">
            <h3>新加密文件夹默认保存位置</h3>
            {/* Mounted once the panel knows the current location, so its first report is no change. */}
            {st.settings && (
              <StorageLocationChooser disabled={st.busy} initialRoot={st.defaultRoot} onChange={(root) => void ctl.setDefaultRoot(root)} deps={chooserDeps} />
            )}
            {st.drives.length > 0 && (
              <div class="vsp-muted vault-small">
                {st.drives
                  .map((d) => `${d.drive}${d.isSystem ? '（系统盘，不建议）' : ''} 可用 ${formatFreeSpace(d.freeBytes)}${d.recommended ? ' · 推荐' : ''}`)
                  .join('\u3000')}
              </div>
            )}
          </section>

          {s && (
            <section class="vsp-section" data-testid="vault-settings-rows">
              <h3>密码与上锁设置</h3>
              <div class="vsp-card vsp-row">
                <div class="vsp-grow">
                  首次设置密码需输入两次（防手误；关掉后只输一次）。<span class="vault-secondary">无论开关，设置完成后再次上锁都不用再输两遍。</span>
                  <FormError st={st} at="setting:first" />
                </div>
                <input type="checkbox" checked={s.firstTimeConfirm} disabled={st.busy} onChange={(e) => void save('first', { firstTimeConfirm: (e.target as HTMLInputElement).checked })} />
              </div>
              <div class="vsp-card vsp-row">
                <div class="vsp-grow">
                  新加密文件夹不带锁图标（隐藏加密状态）：
                  <span class="vault-secondary">
                    勾上后看起来就是普通文件夹，别人双击才会发现要密码；仅影响图标，不影响加密强度。注意：对方若开启「显示文件扩展名」仍能看到 .zqlock 后缀。
                  </span>
                  <FormError st={st} at="setting:hide" />
                </div>
                <input type="checkbox" checked={s.hideLock} disabled={st.busy} onChange={(e) => void save('hide', { hideLock: (e.target as HTMLInputElement).checked })} />
              </div>
              <div class="vsp-card vsp-row">
                <div class="vsp-grow">
                  记住密钥档位：
                  <span class="vault-secondary">
                    「仅本次运行」= 不落盘，退出软件后密钥失效，下次上锁需输一次密码。想开机免输密码，请用上方「统一密码」区的「记住本机密码」开关。
                  </span>
                  <FormError st={st} at="setting:remember" />
                </div>
                <select value={s.rememberKey} disabled={st.busy} onChange={(e) => void save('remember', { rememberKey: (e.target as HTMLSelectElement).value as 'session' | 'none' })}>
                  <option value="session">仅本次运行</option>
                  <option value="none">不记住</option>
                </select>
              </div>
              <div class="vsp-card vsp-row">
                <div class="vsp-grow">
                  连错密码锁定：<span class="vault-secondary">连续输错密码达到设定次数后，暂停一段时间再试，防止他人反复尝试你的密码。</span>
                  <FormError st={st} at="setting:lockout" />
                </div>
                <span class="vsp-nums">
                  <NumberField value={s.lockAfterFailures} min={0} max={99} disabled={st.busy} testid="lock-after" onSave={(n) => save('lockout', { lockAfterFailures: n })} />
                  {' 次 /'}
                  <NumberField value={s.lockSeconds} min={0} max={3600} disabled={st.busy} testid="lock-seconds" onSave={(n) => save('lockout', { lockSeconds: n })} />
                  {' 秒'}
                </span>
              </div>
              <div class="vsp-card vsp-row">
                <div class="vsp-grow">
                  自动上锁：本版本暂未启用（设置会保存，后续开放）。
                  <span>清除本次运行记住的密钥后，下次上锁需输入一次密码；软件保持运行期间再次上锁则免输。</span>
                </div>
                <button type="button" class="vault-btn-small" disabled={st.busy} onClick={() => void ctl.clearRememberedKeys()}>
                  清除记住的密钥
                </button>
              </div>
            </section>
          )}

          <section class="vsp-section vsp-about">
            <h3>关于「上锁」你要知道的</h3>
            <p>很多人担心：把文件夹解开、改完文件再锁回去，会不会出问题？完全不会——这正是设计好的正常用法。下面几点讲清楚。</p>
            <h4>上锁会发生什么</h4>
            <p><b>1. 按现在的样子重新打包。</b>上锁不是把旧文件贴回去，而是把你现在看到的文件夹从头打包一遍。你新加的、删掉的、改过的文件，都会如实锁进去，不会留下旧版本。</p>
            <p><b>2. 密码和恢复码都不变。</b>上锁只是换了个新容器编号，用的还是你原来那把锁。之前的统一密码、恢复码照常能打开，不用记新的。</p>
            <p><b>3. 图标会跟着变。</b>如果你在解开状态下换过文件夹图标，重新上锁后带锁图标会继承你换的那个。</p>
            <p><b>4. 中途断电也不怕。</b>上锁的每一步都有记录，万一中途断电或崩溃，下次打开软件会自动恢复到你改动前的样子，编辑的内容不会丢。</p>
            <h4>上锁前注意这几点</h4>
            <p><b>1. 文件夹别挪位置、别改名、别删。</b>上锁时必须在原来的位置找得到它，否则会提示"文件夹不在原位置"。</p>
            <p><b>2. 上锁前关掉文件夹窗口、暂停网盘同步。</b>如果有程序正占着里面的文件，上锁会失败——但有明确提示，而且你的文件夹一点都不会被动过，关掉重试就行。</p>
            <p><b>3. 「一键上锁全部」只管统一密码的文件夹。</b>还在用独立密码的老文件夹不在这个范围，需要用列表里那个单独的「上锁」按钮。</p>
          </section>
          <p class="vsp-muted vault-small">输密码的时机：首次设置密码要输两遍（防手误）；软件开着的时候上锁不用输；重启软件后第一次上锁要输一次——如果开了上面的「记住本机密码」，重启后也不用输。</p>
          <p class="vsp-muted vault-small">提醒：文件夹或里面的文件不要太大。体积越大，加密和再次上锁耗时越长；加密过程中会临时额外占用约等于文件夹大小的磁盘空间，请预留足够空闲空间。加密完成后原文件夹会被移除，只保留一份加密数据。</p>
          <p class="vsp-muted vault-small">建议加密前关闭正在使用这些文件的程序（Office / Adobe / 百度网盘等同步软件 / 资源管理器窗口），否则可能占用失败或留下待清理的临时目录。加密的数据请自行备份到其他盘或网盘；加密不等于备份，不防磁盘损坏和误删。</p>
        </div>
      </div>
    </div>
  );
}

/** A number setting saved at every keystroke. The saves go one after another, in the order typed,
 * and the field stays usable while its own saves run, so typing "120" reaches the program as
 * 1, 12, 120; a refused value falls back to the last one saved. */
function NumberField(p: { value: number; min: number; max: number; disabled: boolean; testid: string; onSave: (n: number) => Promise<boolean> }) {
  const [text, setText] = useState(String(p.value));
  const [pending, setPending] = useState(0);
  const pendingRef = useRef(0);
  const chain = useRef<Promise<unknown>>(Promise.resolve());
  const saved = useRef(p.value);
  useEffect(() => {
    // A value that comes back from a save in flight would undo what was typed after it.
    if (pendingRef.current > 0) return;
    saved.current = p.value;
    setText(String(p.value));
  }, [p.value]);
  const track = (delta: number) => {
    pendingRef.current += delta;
    setPending(pendingRef.current);
  };
  return (
    <input
      type="number"
      class="vsp-num"
      data-testid={p.testid}
      min={p.min}
      max={p.max}
      value={text}
      // Its own saves make the panel busy; only another command's may take the field away.
      disabled={p.disabled && pending === 0}
      onInput={(e) => {
        const raw = (e.target as HTMLInputElement).value;
        setText(raw);
        const parsed = raw === '' ? 0 : Number(raw);
        const n = Number.isFinite(parsed) ? parsed : 0;
        track(1);
        chain.current = chain.current
          .then(() => p.onSave(n))
          .catch(() => false)
          .then((ok) => {
            if (ok) saved.current = n;
            track(-1);
            if (!ok && pendingRef.current === 0) setText(String(saved.current));
          });
      }}
    />
  );
}
