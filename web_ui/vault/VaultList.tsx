import { useState } from 'preact/hooks';
import { formatLockTime } from './rules';
import { formKey, type VaultPanelController, type VaultPanelState, type VaultProfile } from './panelState';
import { FormError, VaultPasswordField } from './VaultPasswordField';

type Form = 'unlock' | 'change' | 'recovery' | 'adopt';

const copyText = (t: string) => void navigator.clipboard?.writeText(t).catch(() => {});

// The section "我的密码箱": every folder with a profile, and its actions.
export function VaultList({ ctl, st }: { ctl: VaultPanelController; st: VaultPanelState }) {
  const [form, setForm] = useState<{ id: string; kind: Form } | null>(null);
  const [revealId, setRevealId] = useState<string | null>(null);
  const [relockPassword, setRelockPassword] = useState('');
  const [unlockPassword, setUnlockPassword] = useState('');
  const [oldPw, setOldPw] = useState('');
  const [newPw, setNewPw] = useState('');
  const [newPw2, setNewPw2] = useState('');
  const [recoveryInput, setRecoveryInput] = useState('');
  const [adoptPassword, setAdoptPassword] = useState('');
  const jobRunning = st.relocking || st.relockAllRunning;

  const openForm = (id: string, kind: Form) => {
    if (kind === 'unlock') setUnlockPassword('');
    ctl.clearStatus();
    setForm({ id, kind });
  };
  const closeForm = () => {
    ctl.clearFormError();
    setForm(null);
  };
  const relock = async (row: VaultProfile, pw: string) => {
    if (await ctl.relock(row, pw)) setRelockPassword('');
  };
  const doUnlock = async (row: VaultProfile) => {
    if (await ctl.unlock(row, unlockPassword)) {
      setUnlockPassword('');
      closeForm();
    }
  };
  const doChange = async (row: VaultProfile) => {
    if (await ctl.changePassword(row, oldPw, newPw, newPw2)) {
      setOldPw('');
      setNewPw('');
      setNewPw2('');
      closeForm();
    }
  };
  const doRecovery = async (row: VaultProfile) => {
    if (await ctl.recoveryUnlock(row, recoveryInput)) {
      setRecoveryInput('');
      closeForm();
    }
  };
  const doAdopt = async (row: VaultProfile) => {
    if (await ctl.adopt(row, adoptPassword)) {
      setAdoptPassword('');
      closeForm();
    }
  };

  return (
    <section class="vsp-section">
      <div class="vsp-row">
        <h3 class="vsp-grow">我的密码箱</h3>
        <button type="button" class="vault-btn-small" title="只刷新这个列表（F5），不会跳回图库首页" disabled={st.busy} onClick={() => void ctl.reload()}>
          刷新列表
        </button>
      </div>
      {st.profiles.length === 0 ? (
        <p class="vsp-muted">还没有加密过文件夹。在文件夹上右键选择「加密此文件夹」即可创建第一个密码箱。</p>
      ) : (
        <div class="vsp-grid">
          {st.profiles.map((row) => {
            const kind = row.passwordMode === 'unified' ? '统一密码' : '独立密码';
            const when = formatLockTime(row.lastLockedAt);
            let detail = `${row.drive || '—'} · ${kind}`;
            if (row.state === 'open' && row.plainExists) detail += ' · 明文在原位置';
            if (row.state === 'locked' && !row.containerExists) detail += ' · 容器未找到，请用下方找回';
            detail += `· 最近上锁 ${when}`;
            // Its library knows neither the password kind nor when it was locked.
            if (row.fromLibrary) detail = `${row.drive || '—'} · 从保管库找回，用加密时的密码或恢复码解锁`;
            const mine = form?.id === row.id ? form.kind : null;
            const prompt = st.relockPromptId === row.id;
            return (
              <div class="vsp-card vsp-profile" key={row.id} data-testid="vault-row" data-state={row.state}>
                <div class="vsp-row">
                  <span class="vault-name vsp-grow vsp-strong">{row.name}</span>
                  {row.hideLock && (
                    <span class="vsp-badge vsp-badge-muted" title="这个文件夹的外壳不带小锁，看起来像普通文件夹；只有你知道它已加密">
                      无锁隐藏
                    </span>
                  )}
                  {row.state === 'locked' ? <span class="vsp-badge">已上锁</span> : <span class="vsp-badge vsp-badge-muted">已解锁</span>}
                </div>
                <div class="vault-name vsp-muted" title={row.originalPath}>
                  {row.originalPath}
                </div>
                <div class="vsp-muted vault-small" title={row.fromLibrary ? detail : `${row.drive || '—'} · ${kind} · 最近上锁 ${when}`}>
                  {detail}
                </div>
                <div class="vsp-buttons">
                  {row.state === 'open' && row.plainExists && !row.containerExists && !prompt && (
                    <button type="button" class="vsp-b vsp-b-fill" data-action="row-relock" disabled={st.busy || jobRunning} onClick={() => void relock(row, '')}>
                      上锁
                    </button>
                  )}
                  {row.state === 'locked' && (
                    <>
                      <button type="button" class="vsp-b vsp-b-fill" data-action="row-unlock" disabled={st.busy} onClick={() => openForm(row.id, 'unlock')}>
                        密码解锁
                      </button>
                      {!row.fromLibrary && (
                        <button type="button" class="vsp-b" data-action="row-change" disabled={st.busy} onClick={() => openForm(row.id, 'change')}>
                          改密码
                        </button>
                      )}
                      <button type="button" class="vsp-b" data-action="row-recovery" disabled={st.busy} onClick={() => openForm(row.id, 'recovery')}>
                        恢复码解锁
                      </button>
                      {st.settings?.unifiedEnabled && row.passwordMode !== 'unified' && !row.fromLibrary && (
                        <button type="button" class="vsp-b vsp-b-accent" data-action="row-adopt" disabled={st.busy} onClick={() => openForm(row.id, 'adopt')}>
                          改用统一密码
                        </button>
                      )}
                    </>
                  )}
                  {row.recoveryCode && (
                    <button type="button" class="vsp-b vsp-b-darkred" title="忘记密码时，恢复码是唯一的救命凭证，请抄下来妥善保管" disabled={st.busy} onClick={() => setRevealId(revealId === row.id ? null : row.id)}>
                      {revealId === row.id ? '收起恢复码' : '查看恢复码'}
                    </button>
                  )}
                  {!row.fromLibrary && (
                    <button
                      type="button"
                      class="vsp-b vsp-b-red"
                      data-action="row-remove"
                      title="只移除列表记录，不删除加密数据、带锁入口或明文文件夹；以后可重新登记找回"
                      disabled={st.busy || jobRunning}
                      onClick={() => void ctl.remove(row, (t) => window.confirm(t))}
                    >
                      移除记录
                    </button>
                  )}
                </div>
                {revealId === row.id && row.recoveryCode && (
                  <div class="vsp-open vault-code-box">
                    <div class="vault-code-warning">忘记密码时，用这串恢复码即可解锁并重新设置密码。请抄下来单独保管——我们看不到、也不保存你的密码，无法帮你找回。</div>
                    <div class="vault-code-row">
                      <span class="vault-code selectable" data-testid="row-recovery-code">
                        {row.recoveryCode}
                      </span>
                      <button type="button" class="vault-btn-small" disabled={st.busy} onClick={() => copyText(row.recoveryCode)}>
                        复制
                      </button>
                    </div>
                  </div>
                )}
                {st.relocking && st.relockingId === row.id && (
                  <div class="vsp-open vault-progress">
                    <div class="vault-progress-line">
                      <span>{st.jobProgress?.phase || '正在准备…'}</span>
                      <span>{st.jobProgress?.pct ?? 0}%</span>
                    </div>
                    <div class="vault-bar" style={{ height: '6px' }}>
                      <div class="vault-bar-fill" style={{ width: `${st.jobProgress?.pct ?? 0}%` }} />
                    </div>
                    <div class="vault-secondary">正在上锁「{row.name}」，请勿关闭软件（一次只处理一个，其他按钮暂时禁用是为了防止并发冲突）</div>
                  </div>
                )}
                {prompt && !st.relocking && (
                  <div class="vsp-open">
                    <p>软件刚重启，出于安全密码已清空，请输入一次（就是你加密时用的那把）。输完后点下面这个大的「上锁」按钮。只要软件一直开着，再上锁就不用输了。想永久免输请开启「免密设置」。</p>
                    <VaultPasswordField label="输入密码（加密时用的那把）" placeholder="点这里输入密码" value={relockPassword} onChange={setRelockPassword} onEnter={() => void relock(row, relockPassword)} />
                    <FormError st={st} at={formKey('prompt', row.id)} />
                    <div class="vsp-buttons">
                      <button type="button" class="vsp-big vsp-b-fill" data-action="prompt-relock" disabled={jobRunning} onClick={() => void relock(row, relockPassword)}>
                        上锁
                      </button>
                      <button type="button" class="vsp-big" disabled={st.relocking} onClick={() => { ctl.clearFormError(); ctl.set({ relockPromptId: null }); setRelockPassword(''); }}>
                        取消
                      </button>
                    </div>
                  </div>
                )}
                {mine === 'unlock' && (
                  <div class="vsp-open" data-testid="form-unlock">
                    <p>输入这个文件夹当初加密时用的密码。解锁后文件夹变回普通文件夹，可以打开编辑内容。</p>
                    <VaultPasswordField label="输入密码（加密时用的那把）" placeholder="点这里输入密码" value={unlockPassword} onChange={setUnlockPassword} onEnter={() => void doUnlock(row)} />
                    <FormError st={st} at={formKey('unlock', row.id)} />
                    <div class="vsp-buttons">
                      <button type="button" class="vsp-big vsp-b-fill" data-action="form-unlock" disabled={st.busy} onClick={() => void doUnlock(row)}>
                        解锁
                      </button>
                      <button type="button" class="vsp-big" disabled={st.busy} onClick={() => { setUnlockPassword(''); closeForm(); }}>
                        取消
                      </button>
                    </div>
                  </div>
                )}
                {mine === 'change' && (
                  <div class="vsp-open" data-testid="form-change">
                    <p>改密码只更新锁的密码，已加密的数据不重新处理，通常几秒完成；恢复码仍然有效。</p>
                    <VaultPasswordField label="① 当前密码" placeholder="输入现在用的密码" value={oldPw} onChange={setOldPw} />
                    <VaultPasswordField label="② 新密码（8–15 位）" placeholder="输入新密码" value={newPw} onChange={setNewPw} />
                    <VaultPasswordField label="③ 再输一遍新密码（确认）" placeholder="再输入一次新密码" value={newPw2} onChange={setNewPw2} />
                    <FormError st={st} at={formKey('change', row.id)} />
                    <div class="vsp-buttons">
                      <button type="button" class="vsp-b vsp-b-fill" data-action="form-change" disabled={st.busy} onClick={() => void doChange(row)}>
                        确认修改
                      </button>
                      <button type="button" class="vsp-b" disabled={st.busy} onClick={closeForm}>
                        取消
                      </button>
                    </div>
                  </div>
                )}
                {mine === 'recovery' && (
                  <div class="vsp-open" data-testid="form-recovery">
                    <p>输入加密完成时保存的恢复码。解锁还原后可以重新设置一个新密码；原密码无法找回。</p>
                    <input
                      class="vpf-input vsp-code-input"
                      data-field="recovery"
                      placeholder="恢复码（可含连字符，例如 XXXXX-XXXXX-…）"
                      value={recoveryInput}
                      onInput={(e) => setRecoveryInput((e.target as HTMLInputElement).value)}
                    />
                    <FormError st={st} at={formKey('recovery', row.id)} />
                    <div class="vsp-buttons">
                      <button type="button" class="vsp-b vsp-b-fill" data-action="form-recovery" disabled={st.busy} onClick={() => void doRecovery(row)}>
                        用恢复码解锁
                      </button>
                      <button type="button" class="vsp-b" disabled={st.busy} onClick={closeForm}>
                        取消
                      </button>
                    </div>
                  </div>
                )}
                {mine === 'adopt' && (
                  <div class="vsp-open" data-testid="form-adopt">
                    <p>输入这个文件夹当前的独立密码，之后它就归入统一密码。只更新锁的密码，已加密的数据不重新处理，恢复码仍然有效。</p>
                    <VaultPasswordField label="输入当前独立密码" placeholder="点这里输入密码" value={adoptPassword} onChange={setAdoptPassword} onEnter={() => void doAdopt(row)} />
                    <FormError st={st} at={formKey('adopt', row.id)} />
                    <div class="vsp-buttons">
                      <button type="button" class="vsp-b vsp-b-fill" data-action="form-adopt" disabled={st.busy} onClick={() => void doAdopt(row)}>
                        确认迁移
                      </button>
                      <button type="button" class="vsp-b" disabled={st.busy} onClick={() => { setAdoptPassword(''); closeForm(); }}>
                        取消
                      </button>
                    </div>
                  </div>
                )}
              </div>
            );
          })}
        </div>
      )}
    </section>
  );
}
