// The main window until the page frame arrives: the sign-in screen while signed out; signed in,
// a bare shell with the profile window, sign-out and the notices.
import { useEffect, useState } from 'preact/hooks';
import icon from '../assets/app-icon.png';
import { ProfileWindow } from '../account/ProfileWindow';
import { SignInScreen } from '../account/SignInScreen';
import { reportDevice } from '../account/device';
import { switchAccountScope } from '../account/scope';
import { isConfirmedAdmin, loadSession, refreshUser, SESSION_EXPIRED_EVENT, signOut, type UserRecord } from '../account/session';
import { NoticeDialog } from '../notices/NoticeDialog';
import { fetchNotices, firstUnseen, markNoticeSeen, type Notice } from '../notices/notices';
import { getToken } from '../service/client';

export function MainWindowRoot() {
  const [user, setUser] = useState<UserRecord | null>(() => (getToken() ? loadSession() : null));
  const [profileOpen, setProfileOpen] = useState(false);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [expired, setExpired] = useState(false);

  useEffect(() => {
    switchAccountScope(user?.id ?? null);
  }, [user?.id]);

  useEffect(() => {
    const onExpired = () => {
      setUser(null);
      setProfileOpen(false);
      setExpired(true);
    };
    window.addEventListener(SESSION_EXPIRED_EVENT, onExpired);
    void refreshUser().then((fresh) => fresh && setUser(fresh));
    void reportDevice();
    const t = setTimeout(() => void fetchNotices().then((list) => setNotice(firstUnseen(list))), 3000);
    return () => {
      window.removeEventListener(SESSION_EXPIRED_EVENT, onExpired);
      clearTimeout(t);
    };
  }, []);

  const closeNotice = () => {
    if (notice) markNoticeSeen(notice.id);
    setNotice(null);
  };
  const dialog = notice && <NoticeDialog notice={notice} onClose={closeNotice} />;

  if (!user)
    return (
      <div class="window-root-plain" data-root="main" data-signed-in="false" data-session-expired={expired ? 'true' : 'false'}>
        <SignInScreen onLogin={(u) => { setExpired(false); setUser(u); }} />
        {dialog}
      </div>
    );
  return (
    <div class="window-root" data-root="main" data-signed-in="true" data-admin={isConfirmedAdmin(user) ? 'true' : 'false'}>
      <img src={icon} alt="" />
      <h1>Brindlecove</h1>
      <div class="shell-user">{user.username}</div>
      <div class="shell-actions">
        <button type="button" class="liquid-btn" data-action="open-profile" onClick={() => setProfileOpen(true)}>个人中心</button>
        <button type="button" class="liquid-btn" data-action="sign-out" onClick={() => void signOut().then(() => setUser(null))}>退出登录</button>
      </div>
      {profileOpen && <ProfileWindow user={user} onClose={() => setProfileOpen(false)} onUpdate={setUser} />}
      {dialog}
    </div>
  );
}
