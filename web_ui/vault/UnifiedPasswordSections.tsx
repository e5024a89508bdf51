import { useState } from 'preact/hooks';
import { UNIFIED_SETUP_FORM, UNIFIED_UNLOCK_FORM, type VaultPanelController, type VaultPanelState } from './panelState';
import { FormError, VaultPasswordField } from './VaultPasswordField';

// The sections "统一密码" and "免密设置（可选）".
export function UnifiedPasswordSections(p: { ctl: VaultPanelController; st: VaultPanelState; ticked: boolean; setTicked: (v: boolean) => void }) {
  const { ctl, st } = p;
  const s = st.settings;
  const [setupPassword, setSetupPassword] = useState('');
  const [setupAgain, setSetupAgain] = useState('');
  const [unlockPassword, setUnlockPassword] = useState('');
  const setup = async () => {
    if (await ctl.unifiedSetup(setupPassword, setupAgain)) {
      setSetupPassword('');
      setSetupAgain('');
    }
  };
  const unlock = async () => {
    if (await ctl.unifiedUnlock(unlockPassword)) setUnlockPassword('');
  };
  return (
    <>
      <section class="vsp-section" data-testid="unified-section">
        <h3>统一密码</h3>
        <div class="vsp-card vsp-stack">
          <p>「统一密码」就是给所有密码箱用同一把锁的钥匙。设置后会自动记住本机，以后右键「加密此文件夹」一点就直接上锁，不用输密码、不用点确认；开机重启也不用再输。</p>
          <p class="vsp-accent-bg">每个文件夹的恢复码（忘了密码唯一的救命凭证）已自动存进上面列表，点该行「查看恢复码」随时可查，建议抄下来单独保管。</p>
          <p class="vsp-accent-bg">注意：这把「统一密码」是你自己设的文件夹密码，跟开机登录电脑的 Windows 密码没有任何关系，这里也绝对不用填 Windows 密码。</p>
          <p>放心，每个文件夹内部依然有自己独立的钥匙和恢复码，所以安全强度跟单独设密码完全一样，不会因为共用一个密码就变弱。</p>
          <label class="vault-check">
            <input type="checkbox" class="vsp-check17" data-field="unified-feature" checked={p.ticked} onChange={(e) => p.setTicked((e.target as HTMLInputElement).checked)} />
            启用「统一密码」功能
            {!p.ticked && <span class="vsp-muted">（勾选后才能填写和设置）</span>}
          </label>
          {s && (
            <div class={`vsp-group ${p.ticked ? '' : 'vsp-group-off'}`} aria-disabled={!p.ticked}>
              <div class="vsp-buttons">
                <span class={`vsp-badge ${s.unifiedEnabled ? '' : 'vsp-badge-muted'}`}>{s.unifiedEnabled ? '已设置统一密码' : '尚未设置'}</span>
                {s.unifiedEnabled && (
                  <span class={`vsp-badge ${s.unifiedReady ? '' : 'vsp-badge-muted'}`}>{s.unifiedReady ? '本次已就绪（不用再输密码）' : '本次未就绪（要输一次密码）'}</span>
                )}
              </div>
              {!s.unifiedEnabled && (
                <>
                  <div class="vsp-buttons">
                    <VaultPasswordField short label="① 设置密码（至少 8 位）" placeholder="在这里输入密码" value={setupPassword} onChange={setSetupPassword} />
                    <VaultPasswordField short label="② 再输一遍（确认没输错）" placeholder="在这里再输入一次" value={setupAgain} onChange={setSetupAgain} />
                  </div>
                  <FormError st={st} at={UNIFIED_SETUP_FORM} />
                  <div>
                    <button type="button" class="vsp-b vsp-b-fill" data-action="unified-setup" disabled={st.busy} onClick={() => void setup()}>
                      设置统一密码
                    </button>
                  </div>
                  <p class="vault-red">注意：这里说的「不能修改」，指的是不能改这把统一密码本身，不是不能改文件夹里的文件。</p>
                  <p class="vault-secondary">文件夹里的内容随时都能照常改：解密后编辑、添加、删除文件，再点「上锁」即可，完全不受影响。请记牢这把统一密码；万一忘了，还可以用每个文件夹自己的恢复码解锁后重新设置。</p>
                </>
              )}
              {s.unifiedEnabled && !s.unifiedReady && (
                <>
                  <p>软件重启后，密码会从内存清空（这是为了保护安全）。在这里输一次，本次开着软件期间，加密和上锁就都不用再输密码了。想永久免输，请用下面的「免密设置」。</p>
                  <VaultPasswordField label="输入统一密码" placeholder="点这里输入密码" value={unlockPassword} onChange={setUnlockPassword} onEnter={() => void unlock()} />
                  <FormError st={st} at={UNIFIED_UNLOCK_FORM} />
                  <div>
                    <button type="button" class="vsp-b vsp-b-fill" data-action="unified-unlock" disabled={st.busy} onClick={() => void unlock()}>
                      解锁统一密码
                    </button>
                  </div>
                </>
              )}
              {s.unifiedEnabled && s.unifiedReady && (
                <>
                  <p>点一下把所有「用统一密码 + 当前已解锁」的文件夹一次性重新上锁。只处理统一密码文件夹，独立密码的文件夹不受影响。</p>
                  <div>
                    <button
                      type="button"
                      class={`vsp-b ${st.relockAllRunning ? 'vault-btn-grey' : 'vsp-b-fill'}`}
                      data-action="relock-all"
                      disabled={st.busy || st.relockAllRunning}
                      onClick={() => void ctl.relockAll()}
                    >
                      {st.relockAllRunning ? '正在批量上锁…' : '一键上锁全部'}
                    </button>
                  </div>
                  {st.relockAllRunning && (
                    <div class="vault-progress">
                      <div class="vault-progress-line">
                        <span>{st.jobProgress?.phase || '正在准备…'}</span>
                        <span>{st.jobProgress?.pct ?? 0}%</span>
                      </div>
                      <div class="vault-bar" style={{ height: '6px' }}>
                        <div class="vault-bar-fill" style={{ width: `${st.jobProgress?.pct ?? 0}%` }} />
                      </div>
                      <div class="vault-secondary">批量上锁期间请勿关闭软件</div>
                    </div>
                  )}
                </>
              )}
            </div>
          )}
        </div>
      </section>

      <section class="vsp-section" data-testid="password-free-section">
        <h3>免密设置（可选）</h3>
        <div class="vsp-card vsp-stack">
          <p>「免密」= 不用每次输密码。开启后，登录你这台电脑就能直接用：打开文件夹、上锁都不用再输。两个开关默认关闭，想恢复手动输入，随时关掉即可。</p>
          <p class="vsp-accent-bg">再看一遍：这里要输的「统一密码」就是你自己设的那把文件夹密码，不是开机登录的 Windows 密码。你的 Windows 密码不用填、也不用改。软件只是借用 Windows 账户把那把统一密码加密存到本机，换电脑或换账户都解不开。</p>
          <p class="vsp-redbox">安全提醒：免密只防「别人」，不防「本机木马」。只要登录你这个 Windows 账户，同一账户下运行的其它程序也能借系统凭据免密打开加密文件夹。公用电脑、shared 账户或担心本机安全时，请保持两个开关关闭；需要时随时关掉即可恢复手动输密码。</p>
          {s && !s.unifiedEnabled && <p class="vsp-accent-bg">免密功能需要先设置上面的「统一密码」才能开启。请先在上方设置一个所有文件夹共用的密码，再来这里打开开关。</p>}
          {s && (
            <>
              <label class={`vault-check ${s.unifiedEnabled ? '' : 'vsp-half'}`}>
                <input
                  type="checkbox"
                  class="vsp-check18"
                  data-field="remember-unified"
                  checked={s.rememberUnified}
                  disabled={st.rememberBusy || !s.unifiedEnabled}
                  onChange={(e) => void ctl.setRemember((e.target as HTMLInputElement).checked)}
                />
                <span>
                  <b>记住本机密码</b>
                  <span class="vault-secondary vault-small"> 直接用上面那把统一密码，不用你再填。勾上后开机自动准备好，上锁、新建文件夹都不用再输。</span>
                </span>
              </label>
              {!s.unifiedEnabled && <p class="vsp-accent-bg">请先在上方设置并解锁「统一密码」，再回来勾选这里。</p>}
              {s.rememberUnified && (
                <p class="vsp-accent-text">{s.rememberUnifiedSaved ? '已记住：下次开机自动准备好密码，无需手输。' : '已开启，但本机凭据缺失，请取消勾选后重新勾选。'}</p>
              )}
              {st.rememberBusy && <p class="vsp-muted">正在保存…</p>}
              <div class="vsp-row vsp-topline">
                <div class="vsp-grow">
                  <b>打开文件夹免密</b>
                  <div class="vault-secondary vault-small">双击带锁文件夹直接打开，不再弹密码框。只对归入统一密码的文件夹有效，独立密码文件夹仍需输它自己的密码。</div>
                </div>
                <button
                  type="button"
                  role="switch"
                  aria-checked={s.openWithoutPassword}
                  data-action="open-without-password"
                  class={`vsp-switch ${s.openWithoutPassword ? 'vsp-switch-on' : ''} ${s.rememberUnified ? '' : 'vsp-half'}`}
                  disabled={!s.rememberUnified || st.busy}
                  onClick={() => void ctl.setOpenWithoutPassword(!s.openWithoutPassword)}
                >
                  <span class="vsp-knob" />
                </button>
              </div>
              {!s.rememberUnified && <p class="vsp-muted vault-small">需先开启上面的「记住本机密码」才能使用。</p>}
            </>
          )}
        </div>
      </section>
    </>
  );
}
