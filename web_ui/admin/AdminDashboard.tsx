import { useEffect, useState } from 'preact/hooks';

import { loadSession, signOut } from '../account/session';
import { RetryNotice } from '../frame/RetryNotice';
import { showToast } from '../frame/toast';
import { adminApi, authApi } from '../service/endpoints';
import { errorMessage, passwordChangeError, silentDate, trendColumns, userListQuery } from './admin';
import { AdminUsers, type UserList } from './AdminUsers';
import { MailBroadcast } from './MailBroadcast';
import { NoticePublisher } from './NoticePublisher';
import './admin.css';

type TabId = 'overview' | 'users' | 'notices' | 'mail' | 'security';
const TABS: Array<{ id: TabId; label: string; icon: string }> = [
  { id: 'overview', label: '数据总览', icon: '📊' },
  { id: 'users', label: '用户管理', icon: '👥' },
  { id: 'notices', label: '公告推送', icon: '📢' },
  { id: 'mail', label: '邮件群发', icon: '📧' },
  { id: 'security', label: '账号安全', icon: '🔐' },
];

export interface AdminStats {
  users: { total: number; today: number; week: number };
  devices: { active24h: number; active7d: number; total: number };
  crashWeek: number;
  activity: {
    users24h: number; users7d: number; users30d: number; silent7d: number; neverActivated: number; dormant: number;
    silentList: Array<{ username: string; createdAt: unknown; lastSeenAt: unknown }>;
  };
  userTrend: Array<{ d: string; c: number | string }>;
}

export function AdminDashboard() {
  const [tab, setTab] = useState<TabId>('overview');
  const [stats, setStats] = useState<AdminStats | null>(null);
  const [loading, setLoading] = useState(false);
  const [users, setUsers] = useState<UserList>({ users: [], total: 0 });
  const [search, setSearch] = useState('');
  const [wechatBound, setWechatBound] = useState(false);
  // The tab whose figures the service could not give, and why: shown instead of them.
  const [failure, setFailure] = useState<{ tab: TabId; text: string } | null>(null);
  const failed = (which: TabId, e: unknown, fallback: string) => setFailure({ tab: which, text: errorMessage(e, fallback) });
  const cleared = (which: TabId) => setFailure((f) => (f?.tab === which ? null : f));

  const loadStats = async () => {
    setLoading(true);
    try {
      setStats((await adminApi.getStats()) as AdminStats);
      cleared('overview');
    } catch (e) {
      failed('overview', e, '统计加载失败');
    } finally {
      setLoading(false);
    }
  };

  const loadUsers = async (text = search) => {
    setLoading(true);
    try {
      const answer = (await adminApi.getUsers(...userListQuery(text))) as Partial<UserList>;
      setUsers({ users: Array.isArray(answer?.users) ? answer.users : [], total: Number(answer?.total) || 0 });
      cleared('users');
    } catch (e) {
      console.warn('[AdminDashboard] 用户列表加载失败', e);
      failed('users', e, '用户列表加载失败');
    } finally {
      setLoading(false);
    }
  };

  const choose = (id: TabId) => {
    setTab(id);
    if (id === 'overview') void loadStats();
    else if (id === 'users') void loadUsers();
    else if (id === 'security') {
      const u = loadSession();
      if (typeof u?.email === 'string' && u.email.startsWith('wx_')) setWechatBound(true);
    }
  };

  useEffect(() => {
    choose('overview');
  }, []);

  return (
    <div class="admin-root" data-view="admin" data-tab={tab}>
      <div class="admin-header">
        <div class="admin-heading">管理后台</div>
        <div class="admin-muted">平台运营数据与管理</div>
        <div class="admin-tabs">
          {TABS.map((t) => (
            <button type="button" key={t.id} data-admin-tab={t.id} class={`admin-tab${tab === t.id ? ' admin-tab-on' : ''}`} onClick={() => choose(t.id)}>
              {t.icon} {t.label}
            </button>
          ))}
        </div>
      </div>
      <div class="admin-content">
        {failure?.tab === tab ? (
          <RetryNotice text={failure.text} onRetry={() => (tab === 'overview' ? loadStats() : loadUsers())} action="admin-retry" />
        ) : (
          <>
            {loading && <div class="admin-muted" data-admin-loading="true">加载中...</div>}
            {tab === 'overview' && <AdminOverview stats={stats} onRefresh={() => void loadStats()} />}
            {tab === 'users' && <AdminUsers list={users} search={search} onSearchChange={setSearch} onReload={() => void loadUsers()} />}
          </>
        )}
        {tab === 'notices' && <NoticePublisher />}
        {tab === 'mail' && <MailBroadcast />}
        {tab === 'security' && <AdminSecurity wechatBound={wechatBound} onUnbound={() => setWechatBound(false)} />}
      </div>
    </div>
  );
}

function StatCard(p: { label: string; value: unknown; sub: string; color: string }) {
  return (
    <div class="admin-card admin-stat">
      <div class="admin-small admin-muted">{p.label}</div>
      <div class="admin-stat-value" style={{ color: p.color }}>
        {String(p.value ?? '-')}
      </div>
      <div class="admin-small admin-muted">{p.sub}</div>
    </div>
  );
}

export function AdminOverview({ stats, onRefresh }: { stats: AdminStats | null; onRefresh: () => void }) {
  if (!stats) return <div class="admin-muted">加载中…</div>;
  const a = stats.activity ?? ({} as AdminStats['activity']);
  const u = stats.users ?? ({} as AdminStats['users']);
  const d = stats.devices ?? ({} as AdminStats['devices']);
  const silent = Array.isArray(a.silentList) ? a.silentList : [];
  const columns = trendColumns(stats.userTrend);
  return (
    <div class="admin-stack" data-admin-overview="true">
      <div class="admin-grid admin-grid-2">
        <StatCard label="累计注册用户" value={u.total} sub={`今日 +${u.today} / 7 日 +${u.week}`} color="var(--text-primary)" />
        <StatCard label="今日活跃设备（台）" value={d.active24h} sub={`7 日活跃 ${d.active7d} / 累计 ${d.total}`} color="#3b82f6" />
      </div>
      <div class="admin-grid admin-grid-2">
        <StatCard label="近 7 天客户端异常" value={stats.crashWeek} sub="崩溃/错误上报条数" color={stats.crashWeek > 0 ? '#f59e0b' : '#10b981'} />
      </div>
      <div class="admin-grid admin-grid-6">
        <StatCard label="今日活跃用户" value={a.users24h} sub="近 24 小时打开过软件" color="#3b82f6" />
        <StatCard label="近 7 天活跃" value={a.users7d} sub="本周使用过的人数" color="#10b981" />
        <StatCard label="近 30 天活跃" value={a.users30d} sub="本月使用过的人数" color="#8b5cf6" />
        <StatCard label="7 天未活跃" value={a.silent7d} sub="注册满 7 天且 7 天没打开" color="#f59e0b" />
        <StatCard label="注册未激活" value={a.neverActivated} sub="注册满 1 天却从未打开" color="#ef4444" />
        <StatCard label="满 1 年未激活" value={a.dormant} sub="每日自动注销（删前备份）" color="#f43f5e" />
      </div>
      <div class="admin-card">
        <div class="admin-card-head">
          <span>7 天未活跃用户明细（最多 20 个）</span>
          <span class="admin-small admin-muted">判定依据：软件打开时每 60 秒一次心跳，关闭即停止</span>
        </div>
        {silent.length === 0 ? (
          <div class="admin-muted">暂无 —— 注册满 7 天的客户近 7 天都有使用</div>
        ) : (
          <div class="admin-grid admin-grid-silent">
            {silent.map((s, i) => (
              <div class="admin-silent-row" key={i}>
                <span class="admin-ellipsis" title={s.username}>
                  {s.username}
                </span>
                <span class="admin-small admin-muted">
                  注册 {silentDate(s.createdAt)} · {s.lastSeenAt ? `最后活跃 ${silentDate(s.lastSeenAt)}` : '从未打开'}
                </span>
              </div>
            ))}
          </div>
        )}
      </div>
      <div class="admin-card">
        <div class="admin-card-head">
          <span>近 7 天新增注册</span>
        </div>
        <div class="admin-chart" data-admin-chart="true">
          {columns.map((c) => (
            <div class="admin-chart-col" key={c.day} data-day={c.day} data-count={c.count}>
              <span class="admin-small">{c.count > 0 ? c.count : ''}</span>
              <div class="admin-bar" style={{ height: `${c.height}px` }} />
              <span class="admin-small admin-muted">{c.label}</span>
            </div>
          ))}
        </div>
      </div>
      <div class="admin-right">
        <button type="button" class="admin-glass-btn" data-action="refresh-stats" onClick={onRefresh}>
          刷新数据
        </button>
      </div>
    </div>
  );
}

function AdminSecurity({ wechatBound, onUnbound }: { wechatBound: boolean; onUnbound: () => void }) {
  const [oldPw, setOldPw] = useState('');
  const [newPw, setNewPw] = useState('');
  const [confirmPw, setConfirmPw] = useState('');
  const [busy, setBusy] = useState(false);

  const changePassword = async () => {
    const problem = passwordChangeError(oldPw, newPw, confirmPw);
    if (problem) {
      showToast(problem, 'error');
      return;
    }
    setBusy(true);
    try {
      await authApi.changePassword(oldPw, newPw);
      showToast('密码修改成功，请重新登录', 'success');
      setOldPw('');
      setNewPw('');
      setConfirmPw('');
      void signOut().catch(() => {});
      setTimeout(() => location.reload(), 1500);
    } catch (e) {
      showToast(errorMessage(e, '修改失败'), 'error');
    } finally {
      setBusy(false);
    }
  };

  const unbind = async () => {
    if (!window.confirm('确定要解绑微信吗？解绑后将无法使用微信扫码登录')) return;
    setBusy(true);
    try {
      await authApi.unbindWechat();
      onUnbound();
      showToast('微信解绑成功', 'success');
    } catch (e) {
      showToast(errorMessage(e, '解绑失败'), 'error');
    } finally {
      setBusy(false);
    }
  };

  const field = (label: string, name: string, placeholder: string, value: string, set: (v: string) => void) => (
    <label class="admin-field">
      <span class="admin-small admin-muted">{label}</span>
      <input class="liquid-input admin-input" type="password" name={name} placeholder={placeholder} value={value} onInput={(e) => set((e.target as HTMLInputElement).value)} />
    </label>
  );

  return (
    <div class="admin-stack" data-admin-security="true">
      <div class="admin-card">
        <div class="admin-card-head">🔑 修改密码</div>
        <div class="admin-pw-column">
          {field('原密码', 'oldPassword', '请输入原密码', oldPw, setOldPw)}
          {field('新密码', 'newPassword', '6-20位，包含字母和数字', newPw, setNewPw)}
          {field('确认新密码', 'confirmPassword', '请再次输入新密码', confirmPw, setConfirmPw)}
          <button type="button" class="admin-accent-btn" data-action="change-password" disabled={busy} onClick={() => void changePassword()}>
            {busy ? '修改中...' : '确认修改'}
          </button>
        </div>
      </div>
      <div class="admin-card">
        <div class="admin-card-head">💬 微信绑定</div>
        <div class="admin-muted">绑定微信后，可以使用微信扫码登录，更安全、更方便</div>
        <div class="admin-wechat">
          <div class="admin-wechat-tile">📱</div>
          <div class="admin-wechat-text">
            <div>{wechatBound ? '已绑定微信' : '尚未绑定微信'}</div>
            <div class="admin-small admin-muted">{wechatBound ? '可以使用微信扫码登录' : '绑定后可用微信扫码快速登录'}</div>
          </div>
          {wechatBound ? (
            <button type="button" class="admin-small-btn admin-danger" disabled={busy} onClick={() => void unbind()}>
              解绑
            </button>
          ) : (
            <button type="button" class="admin-small-btn admin-wechat-btn" disabled={busy} onClick={() => showToast('微信绑定功能需要服务端配置微信开放平台', 'info')}>
              去绑定
            </button>
          )}
        </div>
      </div>
      <div class="admin-card admin-warn-card">
        <div class="admin-card-head admin-warn-title">⚠️ 安全建议</div>
        <div class="admin-muted">• 定期更换密码，使用强密码（字母+数字+特殊符号）</div>
        <div class="admin-muted">• 强烈建议绑定微信，使用扫码登录更安全</div>
        <div class="admin-muted">• 连续输错5次密码，账号将被锁定30分钟</div>
        <div class="admin-muted">• 不要在公共设备上勾选"记住登录"</div>
      </div>
    </div>
  );
}
