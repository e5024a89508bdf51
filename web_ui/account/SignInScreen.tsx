// The whole-window sign-in and registration screen, with the password reset dialog.
import { useEffect, useRef, useState } from 'preact/hooks';
import icon from '../assets/app-icon.png';
import { FALLBACK_VERSION, getAppVersion } from './device';
import { EMAIL_RE, passwordProblem, register, resetPassword, sendResetCode, signInWithPassword, type UserRecord } from './session';
import './account.css';

const EXAMPLE_EMAIL = 'name@example.com';

function EyeIcon({ open }: { open: boolean }) {
  return (
    <svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      <path d="M1 12s4-7 11-7 11 7 11 7-4 7-11 7S1 12 1 12z" />
      <circle cx="12" cy="12" r="3" />
      {!open && <path d="M3 3l18 18" />}
    </svg>
  );
}

export function SignInScreen({ onLogin }: { onLogin: (user: UserRecord) => void }) {
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [email, setEmail] = useState('');
  const [registerMode, setRegisterMode] = useState(false);
  const [showPassword, setShowPassword] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [resetOpen, setResetOpen] = useState(false);
  const [version, setVersion] = useState(FALLBACK_VERSION);
  const nameRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    nameRef.current?.focus();
    let live = true;
    void getAppVersion().then((v) => live && setVersion(v));
    return () => {
      live = false;
    };
  }, []);

  const mode = (reg: boolean) => {
    setRegisterMode(reg);
    setError('');
  };

  const submit = async () => {
    if (busy) return;
    setError('');
    try {
      if (!username.trim()) return setError('请输入用户名');
      let result;
      if (!registerMode) {
        if (!password.trim()) return setError('请输入密码');
        setBusy(true);
        result = await signInWithPassword(username, password);
      } else {
        if (username.trim().length < 2) return setError('用户名至少 2 个字符');
        const pw = passwordProblem(password, '密码6-20位，需包含字母和数字', '密码需包含字母和数字');
        if (pw) return setError(pw);
        if (confirm !== password) return setError('两次输入的密码不一致');
        if (!email.trim()) return setError('请填写邮箱（用于找回密码和接收通知）');
        if (!EMAIL_RE.test(email.trim())) return setError('邮箱格式不正确');
        setBusy(true);
        result = await register(username, password, email.trim());
      }
      setBusy(false);
      if (result.user) onLogin(result.user);
      else setError(result.error);
    } catch {
      setBusy(false);
      setError('操作失败，请重试');
    }
  };

  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter') void submit();
  };
  const mismatch = registerMode && confirm !== '' && confirm !== password;

  return (
    <div class="signin-screen" data-view="signin">
      <div class="signin-glow signin-glow-a" />
      <div class="signin-glow signin-glow-b" />
      <div class="signin-column">
        <div class="signin-brand">
          <img src={icon} alt="" width={64} height={64} class="signin-logo" />
          <h1 class="signin-title">Brindlecove</h1>
          <div class="signin-version">岚栖 · v{version}</div>
        </div>
        <div class="signin-card liquid-card">
          <div class="signin-segment">
            <button type="button" class="signin-segment-btn selected" onClick={() => mode(false)}>账号密码</button>
          </div>
          <div class="signin-toggle">
            <button type="button" class={!registerMode ? 'active' : ''} data-mode="login" onClick={() => mode(false)}>登录</button>
            <button type="button" class={registerMode ? 'active' : ''} data-mode="register" onClick={() => mode(true)}>注册</button>
          </div>
          <label class="signin-field">
            <span>用户名</span>
            <input ref={nameRef} class="liquid-input" name="username" placeholder="输入用户名" autocomplete="username"
              value={username} onInput={(e) => setUsername(e.currentTarget.value)} onKeyDown={onKey} />
          </label>
          <label class="signin-field">
            <span>密码</span>
            <div class="signin-password">
              <input class="liquid-input" name="password" type={showPassword ? 'text' : 'password'} placeholder="6-20位，含字母和数字"
                autocomplete={registerMode ? 'new-password' : 'current-password'}
                value={password} onInput={(e) => setPassword(e.currentTarget.value)} onKeyDown={onKey} />
              <button type="button" class="signin-eye" aria-label={showPassword ? '隐藏密码' : '显示密码'}
                onClick={() => setShowPassword(!showPassword)}>
                <EyeIcon open={showPassword} />
              </button>
            </div>
          </label>
          {!registerMode && (
            <div class="signin-forgot">
              <button type="button" class="signin-link" onClick={() => setResetOpen(true)}>忘记密码？</button>
            </div>
          )}
          {registerMode && (
            <>
              <label class="signin-field">
                <span>确认密码</span>
                <input class={`liquid-input${mismatch ? ' invalid' : ''}`} name="confirm" type={showPassword ? 'text' : 'password'}
                  placeholder="再次输入密码" autocomplete="new-password"
                  value={confirm} onInput={(e) => setConfirm(e.currentTarget.value)} onKeyDown={onKey} />
                {mismatch && <span class="signin-hint">两次密码不一致</span>}
              </label>
              <label class="signin-field">
                <span>邮箱 <small class="signin-note">（必填，用于找回密码和接收通知）</small></span>
                <input class="liquid-input" name="email" type="email" placeholder={`例如：${EXAMPLE_EMAIL}`} autocomplete="email"
                  value={email} onInput={(e) => setEmail(e.currentTarget.value)} onKeyDown={onKey} />
              </label>
            </>
          )}
          {error && <div class="signin-error" role="alert">{error}</div>}
          <button type="button" class="liquid-btn signin-submit" disabled={busy} onClick={() => void submit()}>
            {busy ? (<><span class="spinner" aria-hidden="true" />处理中...</>) : registerMode ? '注 册' : '登 录'}
          </button>
        </div>
      </div>
      {resetOpen && <PasswordResetDialog onClose={() => setResetOpen(false)} />}
    </div>
  );
}

export function PasswordResetDialog({ onClose }: { onClose: () => void }) {
  const [step, setStep] = useState<1 | 2>(1);
  const [email, setEmail] = useState('');
  const [code, setCode] = useState('');
  const [newPassword, setNewPassword] = useState('');
  const [codeSent, setCodeSent] = useState(false);
  const [resetDone, setResetDone] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const send = async () => {
    setError('');
    const mail = email.trim();
    if (!EMAIL_RE.test(mail)) return setError('请输入有效的邮箱地址');
    setBusy(true);
    const answer = await sendResetCode(mail);
    setBusy(false);
    if (answer.success) setCodeSent(true);
    else setError(answer.message || '操作失败，请重试');
  };

  const reset = async () => {
    setError('');
    if (!code.trim()) return setError('请输入验证码');
    const pw = passwordProblem(newPassword, '新密码6-20位', '新密码需包含字母和数字');
    if (pw) return setError(pw);
    setBusy(true);
    const answer = await resetPassword(email.trim(), code.trim(), newPassword);
    setBusy(false);
    if (answer.success) setResetDone(true);
    else setError(answer.message || '操作失败，请重试');
  };

  return (
    <div class="reset-backdrop" onClick={onClose}>
      <div class="reset-card liquid-card" data-view="reset" role="dialog" aria-modal="true" onClick={(e) => e.stopPropagation()}>
        <button type="button" class="reset-close" aria-label="关闭" onClick={onClose}>×</button>
        {resetDone ? (
          <div class="reset-done">
            <div class="reset-check" aria-hidden="true">✓</div>
            <div class="reset-title">密码已重置</div>
            <p class="reset-text">请返回登录页，使用新密码登录</p>
            <button type="button" class="liquid-btn reset-main" onClick={onClose}>好的，去登录</button>
          </div>
        ) : step === 1 ? (
          <>
            <div class="reset-title">找回密码</div>
            <p class="reset-text">输入注册时填写的邮箱，我们将发送验证码</p>
            {error && <div class="signin-error" role="alert">{error}</div>}
            <input class="liquid-input" name="reset-email" type="email" placeholder={`例如：${EXAMPLE_EMAIL}`}
              value={email} onInput={(e) => setEmail(e.currentTarget.value)} />
            {codeSent && <div class="reset-sent">验证码已发送至邮箱</div>}
            <button type="button" class="liquid-btn reset-main" disabled={busy} onClick={() => void send()}>
              {busy ? '发送中...' : codeSent ? '重新发送验证码' : '获取验证码'}
            </button>
            {codeSent && (
              <button type="button" class="reset-secondary" onClick={() => { setStep(2); setError(''); }}>下一步</button>
            )}
          </>
        ) : (
          <>
            <div class="reset-title">重置密码</div>
            <p class="reset-text">验证码已发送至 {email}</p>
            {error && <div class="signin-error" role="alert">{error}</div>}
            <input class="liquid-input" name="reset-code" placeholder="邮箱验证码" maxLength={6}
              value={code} onInput={(e) => setCode(e.currentTarget.value)} />
            <input class="liquid-input" name="reset-password" type="password" placeholder="新密码（6-20位，含字母和数字）"
              autocomplete="new-password" value={newPassword} onInput={(e) => setNewPassword(e.currentTarget.value)} />
            <button type="button" class="liquid-btn reset-main" disabled={busy} onClick={() => void reset()}>
              {busy ? '提交中...' : '重置密码'}
            </button>
            <button type="button" class="signin-link reset-back" onClick={() => { setStep(1); setError(''); }}>返回上一步</button>
          </>
        )}
      </div>
    </div>
  );
}
