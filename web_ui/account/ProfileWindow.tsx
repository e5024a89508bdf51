// The signed-in user's own window: avatar (cropped to 64 x 64 in the page), user name, role.
// Sections of other areas (the context-menu categories) come in as children.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { authApi } from '../service/endpoints';
import { getFileUrl } from '../service/client';
import { saveSession, type UserRecord } from './session';
import './account.css';

export const AVATAR_MAX_BYTES = 5 * 1024 * 1024;
const AVATAR_SIDE = 64;

type Status = { type: 'idle' | 'success' | 'error'; msg: string };

/** The centred square of a picture: its side and where it starts. */
export function centreSquare(width: number, height: number): { sx: number; sy: number; side: number } {
  const side = Math.min(width, height);
  return { sx: (width - side) / 2, sy: (height - side) / 2, side };
}

/** The trimmed name's problem, or null when it may be sent; "same" when nothing changed. */
export function nameProblem(draft: string, current: string): string | null | 'same' {
  const name = draft.trim();
  if (!name) return '用户名不能为空';
  if (name === current) return 'same';
  if (name.length < 2 || name.length > 20) return '用户名长度需2-20个字符';
  return null;
}

function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(r.error);
    r.readAsDataURL(file);
  });
}

async function cropAvatar(file: File): Promise<string | null> {
  try {
    const url = await readAsDataUrl(file);
    const img = await new Promise<HTMLImageElement>((resolve, reject) => {
      const i = new Image();
      i.onload = () => resolve(i);
      i.onerror = reject;
      i.src = url;
    });
    const { sx, sy, side } = centreSquare(img.naturalWidth, img.naturalHeight);
    const canvas = document.createElement('canvas');
    canvas.width = AVATAR_SIDE;
    canvas.height = AVATAR_SIDE;
    const ctx = canvas.getContext('2d');
    if (!ctx) return null;
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(img, sx, sy, side, side, 0, 0, AVATAR_SIDE, AVATAR_SIDE);
    return canvas.toDataURL('image/jpeg', 0.75);
  } catch {
    return null;
  }
}

function failure(e: unknown): string {
  return e instanceof Error && e.message ? e.message : '';
}

export function ProfileWindow({ user, onClose, onUpdate, children }: {
  user: UserRecord;
  onClose: () => void;
  onUpdate: (user: UserRecord) => void;
  children?: ComponentChildren;
}) {
  const [nameDraft, setNameDraft] = useState(user.username);
  const [editingName, setEditingName] = useState(false);
  const [savingAvatar, setSavingAvatar] = useState(false);
  const [avatarPreview, setAvatarPreview] = useState<string | null>(null);
  const [status, setStatusState] = useState<Status>({ type: 'idle', msg: '' });
  const [resolvedAvatar, setResolvedAvatar] = useState('');
  const timer = useRef<ReturnType<typeof setTimeout>>();

  const setStatus = (s: Status, clearAfterMs?: number) => {
    clearTimeout(timer.current);
    setStatusState(s);
    if (clearAfterMs) timer.current = setTimeout(() => setStatusState({ type: 'idle', msg: '' }), clearAfterMs);
  };

  const avatar = user.avatar ?? '';
  useEffect(() => {
    setResolvedAvatar('');
    if (!avatar || avatar.startsWith('data:') || avatar.startsWith('http')) return;
    let live = true;
    void getFileUrl(avatar).then((u) => live && u && setResolvedAvatar(u));
    return () => {
      live = false;
    };
  }, [avatar]);
  const shownAvatar = !avatar ? '' : avatar.startsWith('data:') || avatar.startsWith('http') ? avatar : resolvedAvatar;

  const choose = async (e: Event) => {
    const input = e.currentTarget as HTMLInputElement;
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    if (file.size > AVATAR_MAX_BYTES) return setStatus({ type: 'error', msg: '图片不能超过 5MB' }, 3000);
    const preview = await cropAvatar(file);
    if (preview) setAvatarPreview(preview);
  };

  const confirmAvatar = async () => {
    if (!avatarPreview) return;
    setSavingAvatar(true);
    const next: UserRecord = { ...user, avatar: avatarPreview };
    onUpdate(next);
    saveSession(next);
    setAvatarPreview(null);
    try {
      await authApi.updateMe({ avatar: next.avatar });
      setStatus({ type: 'success', msg: '头像更新成功' }, 2000);
    } catch (err) {
      setStatus({ type: 'error', msg: `头像已更新，但后台保存失败: ${failure(err) || '未知错误'}` }, 3000);
    }
    setSavingAvatar(false);
  };

  const saveName = async () => {
    const problem = nameProblem(nameDraft, user.username);
    if (problem === 'same') return setEditingName(false);
    if (problem) return setStatus({ type: 'error', msg: problem });
    const name = nameDraft.trim();
    try {
      const check = await authApi.checkUsername(name);
      if (check?.available === false) return setStatus({ type: 'error', msg: '该用户名已被使用，请换一个' });
      const answer = await authApi.updateMe({ username: name });
      if (answer?.user) onUpdate(answer.user as UserRecord);
      setEditingName(false);
      setStatus({ type: 'success', msg: '用户名修改成功（每年限改2次）' }, 3000);
    } catch (err) {
      setStatus({ type: 'error', msg: failure(err) || '操作失败，请重试' });
    }
  };

  const initial = (user.username[0] ?? '?').toUpperCase();
  return (
    <div class="profile-backdrop" data-esc-overlay="true" onClick={onClose}>
      <div class="profile-card liquid-card" data-view="profile" role="dialog" aria-modal="true" aria-label="个人中心"
        onClick={(e) => e.stopPropagation()}>
        <div class="profile-header">
          <h2>个人中心</h2>
          <button type="button" class="profile-close" aria-label="关闭" onClick={onClose}>×</button>
        </div>
        <div class="profile-identity">
          <label class={`profile-avatar${savingAvatar ? ' saving' : ''}`} title="点击更换头像">
            <input type="file" accept="image/png,image/jpeg,image/jpg,image/bmp,image/gif,image/webp" disabled={savingAvatar}
              name="avatar" onChange={(e) => void choose(e)} />
            {shownAvatar ? (
              <img src={shownAvatar} alt="" class="profile-avatar-img" data-avatar="image" />
            ) : (
              <span class="profile-avatar-initial" data-avatar="initial">{initial}</span>
            )}
            <span class="profile-avatar-badge" aria-hidden="true">✎</span>
            {savingAvatar && <span class="spinner profile-avatar-spinner" />}
          </label>
          <div class="profile-name-block">
            {!editingName ? (
              <div class="profile-name-row">
                <span class="profile-name" data-field="username">{user.username}</span>
                {user.role === 'admin' ? <span class="role-badge admin">管理员</span> : <span class="role-badge free">免费用户</span>}
                <button type="button" class="profile-small-btn" onClick={() => { setNameDraft(user.username); setEditingName(true); }}>编辑</button>
                <span class="profile-note">（每年可改2次）</span>
              </div>
            ) : (
              <div class="profile-name-row">
                <input class="liquid-input profile-name-input" name="new-username" maxLength={50} value={nameDraft}
                  onInput={(e) => setNameDraft(e.currentTarget.value)}
                  onKeyDown={(e) => e.key === 'Enter' && void saveName()} />
                <button type="button" class="profile-small-btn primary" onClick={() => void saveName()}>保存</button>
                <button type="button" class="profile-small-btn" onClick={() => { setEditingName(false); setNameDraft(user.username); }}>取消</button>
              </div>
            )}
            {user.email && <div class="profile-email">{user.email}</div>}
          </div>
        </div>
        {status.type !== 'idle' && <div class={`profile-status ${status.type}`} role="status">{status.msg}</div>}
        {children}
        {avatarPreview && (
          <div class="avatar-preview-backdrop" onClick={() => !savingAvatar && setAvatarPreview(null)}>
            <div class="avatar-preview-card liquid-card" onClick={(e) => e.stopPropagation()}>
              <div class="avatar-preview-title">预览新头像</div>
              <img src={avatarPreview} alt="" class="avatar-preview-img" />
              <p class="avatar-preview-text">图片已自动裁剪为 64×64 方形，点击确认更换</p>
              <div class="avatar-preview-buttons">
                <button type="button" class="profile-small-btn" disabled={savingAvatar} onClick={() => setAvatarPreview(null)}>取消</button>
                <button type="button" class="profile-small-btn primary" disabled={savingAvatar} onClick={() => void confirmAvatar()}>
                  {savingAvatar ? '上传中...' : '确认更换'}
                </button>
              </div>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
