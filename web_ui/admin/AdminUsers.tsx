import { adminApi } from '../service/endpoints';
import { localShortDate } from './admin';

export interface AdminUserRow {
  id: string | number;
  username: string;
  role: string;
  isInternal?: boolean;
  hasWechat?: boolean;
  email?: string;
  phone?: string;
  joined_at?: string | number;
}

export interface UserList {
  users: AdminUserRow[];
  total: number;
}

const INTERNAL_HINT = '内部账号不计入用户、设备、活跃统计，也不会被休眠账号自动注销';

export function AdminUsers(p: { list: UserList; search: string; onSearchChange: (s: string) => void; onReload: () => void }) {
  // A failed action shows nothing here; the page's reporting of unhandled failures records it.
  const act = (call: () => Promise<unknown>) => {
    void call().then(p.onReload);
  };
  return (
    <div class="admin-stack" data-admin-users="true">
      <div class="admin-search-row">
        <input
          class="liquid-input admin-input admin-search"
          name="admin-search"
          placeholder="搜索用户名/邮箱/手机号"
          value={p.search}
          onInput={(e) => p.onSearchChange((e.target as HTMLInputElement).value)}
        />
        <button type="button" class="admin-accent-btn" data-action="search-users" onClick={p.onReload}>
          搜索
        </button>
        <span class="admin-badge">
          用户总数：<b data-users-total="true">{p.list.total}</b>位
        </span>
      </div>
      <div class="admin-table-wrap">
        <table class="admin-table">
          <thead>
            <tr>
              <th>用户名</th>
              <th>登录方式</th>
              <th>邮箱</th>
              <th>手机</th>
              <th>注册时间</th>
              <th>操作</th>
            </tr>
          </thead>
          <tbody>
            {p.list.users.map((u) => (
              <tr key={u.id} data-user-row={u.username} data-role={u.role}>
                <td>
                  {u.username}
                  {u.isInternal && (
                    <span class="admin-tag admin-tag-internal" title="内部账号：不计入统计，也不会被自动注销">
                      内部
                    </span>
                  )}
                </td>
                <td>{u.hasWechat ? <span class="admin-tag admin-tag-wechat">微信</span> : <span class="admin-tag admin-tag-password">账号密码</span>}</td>
                <td class="admin-muted">{u.email || '-'}</td>
                <td class="admin-muted">{u.phone || '-'}</td>
                <td>{localShortDate(u.joined_at)}</td>
                <td>
                  <div class="admin-actions">
                    {u.role !== 'admin' &&
                      (u.role === 'banned' ? (
                        <button type="button" class="admin-small-btn admin-ok" data-action="unban" onClick={() => act(() => adminApi.unbanUser(u.id))}>
                          解封
                        </button>
                      ) : (
                        <button type="button" class="admin-small-btn admin-danger" data-action="ban" onClick={() => act(() => adminApi.banUser(u.id))}>
                          封禁
                        </button>
                      ))}
                    <button
                      type="button"
                      class={`admin-small-btn ${u.isInternal ? 'admin-internal-on' : 'admin-internal-off'}`}
                      data-action="toggle-internal"
                      title={INTERNAL_HINT}
                      onClick={() => act(() => adminApi.setUserInternal(u.id, !u.isInternal))}
                    >
                      {u.isInternal ? '取消内部' : '标记内部'}
                    </button>
                  </div>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <div class="admin-muted admin-small">共 {p.list.total} 位用户</div>
    </div>
  );
}
