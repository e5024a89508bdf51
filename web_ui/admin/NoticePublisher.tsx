import { useEffect, useState } from 'preact/hooks';

import { RetryNotice } from '../frame/RetryNotice';
import { showToast } from '../frame/toast';
import { adminApi } from '../service/endpoints';
import { errorMessage, noticeState, noticeTimeToScreen, noticeTimeToService, type AdminNotice } from './admin';

export function NoticePublisher() {
  const [title, setTitle] = useState('');
  const [content, setContent] = useState('');
  const [link, setLink] = useState('');
  const [label, setLabel] = useState('');
  const [endsAt, setEndsAt] = useState('');
  const [enabled, setEnabled] = useState(true);
  const [publishing, setPublishing] = useState(false);
  const [notices, setNotices] = useState<AdminNotice[]>([]);
  const [loading, setLoading] = useState(false);
  // The list the service could not give, and why: shown instead of "no notices".
  const [failure, setFailure] = useState('');

  const load = async () => {
    setLoading(true);
    try {
      const answer = (await adminApi.getNotices()) as { notices?: unknown };
      setNotices(Array.isArray(answer?.notices) ? (answer.notices as AdminNotice[]) : []);
      setFailure('');
    } catch (e) {
      setFailure(errorMessage(e, '公告加载失败'));
    } finally {
      setLoading(false);
    }
  };

  useEffect(() => {
    void load();
  }, []);

  const publish = async () => {
    if (publishing) return;
    if (!title.trim()) {
      showToast('请填写公告标题', 'error');
      return;
    }
    if (!content.trim()) {
      showToast('请填写公告内容', 'error');
      return;
    }
    setPublishing(true);
    try {
      await adminApi.createNotice({
        title: title.trim(),
        content: content.trim(),
        linkUrl: link.trim(),
        linkLabel: label.trim(),
        endsAt: noticeTimeToService(endsAt),
        enabled,
      });
      showToast(enabled ? '公告已发布，客户端下次启动可见' : '公告已保存（未上线）', 'success');
      setTitle('');
      setContent('');
      setLink('');
      setLabel('');
      setEndsAt('');
      setEnabled(true);
      await load();
    } catch (e) {
      showToast(errorMessage(e, '发布失败'), 'error');
    } finally {
      setPublishing(false);
    }
  };

  const toggle = async (n: AdminNotice) => {
    try {
      await adminApi.updateNotice(n.id, { enabled: !n.enabled });
      showToast(n.enabled ? '公告已下线' : '公告已上线', 'success');
      await load();
    } catch (e) {
      showToast(errorMessage(e, '操作失败'), 'error');
    }
  };

  const remove = async (n: AdminNotice) => {
    if (!window.confirm(`确定删除公告「${n.title}」吗？删除后无法恢复。`)) return;
    try {
      await adminApi.deleteNotice(n.id);
      showToast('公告已删除', 'success');
      await load();
    } catch (e) {
      showToast(errorMessage(e, '删除失败'), 'error');
    }
  };

  return (
    <div class="admin-stack" data-admin-notices="true">
      <div class="admin-card">
        <div class="admin-card-head">发布新公告</div>
        <label class="admin-field">
          <span class="admin-small admin-muted">标题（必填，≤60 字）</span>
          <input class="liquid-input admin-input" name="notice-title" maxLength={60} placeholder="例如：新版本上线，图标库大更新" value={title} onInput={(e) => setTitle((e.target as HTMLInputElement).value)} />
        </label>
        <label class="admin-field">
          <span class="admin-small admin-muted">内容（必填，≤2000 字，支持换行）</span>
          <textarea class="liquid-input admin-input admin-textarea" name="notice-content" rows={4} maxLength={2000} placeholder="公告正文，用户启动软件时会看到这个内容" value={content} onInput={(e) => setContent((e.target as HTMLTextAreaElement).value)} />
        </label>
        <div class="admin-row2">
          <label class="admin-field">
            <span class="admin-small admin-muted">跳转链接（可选，仅 https://）</span>
            <input class="liquid-input admin-input" name="notice-link" placeholder="https://brindlecove.example/news" value={link} onInput={(e) => setLink((e.target as HTMLInputElement).value)} />
          </label>
          <label class="admin-field">
            <span class="admin-small admin-muted">按钮文字（可选，≤20 字）</span>
            <input class="liquid-input admin-input" name="notice-label" maxLength={20} placeholder="默认：去看看" value={label} onInput={(e) => setLabel((e.target as HTMLInputElement).value)} />
          </label>
        </div>
        <div class="admin-row2 admin-row-bottom">
          <label class="admin-field">
            <span class="admin-small admin-muted">结束时间（可选，留空永久有效）</span>
            <input class="liquid-input admin-input" type="datetime-local" name="notice-ends" value={endsAt} onInput={(e) => setEndsAt((e.target as HTMLInputElement).value)} />
          </label>
          <label class="admin-check">
            <input type="checkbox" name="notice-enabled" checked={enabled} onChange={(e) => setEnabled((e.target as HTMLInputElement).checked)} />
            立即上线（客户端启动即可看到）
          </label>
        </div>
        <div class="admin-right">
          <button type="button" class="admin-accent-btn admin-bold" data-action="publish-notice" disabled={publishing} onClick={() => void publish()}>
            {publishing ? '发布中...' : '发布公告'}
          </button>
        </div>
      </div>
      <div class="admin-card">
        <div class="admin-card-head">
          <span>{failure ? '已发布公告' : `已发布公告（${notices.length}）`}</span>
          <button type="button" class="admin-glass-btn admin-small" data-action="refresh-notices" onClick={() => void load()}>
            刷新
          </button>
        </div>
        {failure ? (
          <RetryNotice text={failure} onRetry={load} action="notices-retry" />
        ) : notices.length === 0 ? (
          <div class="admin-muted">{loading ? '加载中...' : '还没有公告，发布后客户端启动时会弹窗展示。'}</div>
        ) : (
          notices.map((n) => {
            const st = noticeState(n);
            const created = noticeTimeToScreen(n.createdAt) || n.createdAt || '';
            return (
              <div class="admin-notice-row" key={n.id} data-notice-row={n.title} data-state={st.key}>
                <div class="admin-notice-main">
                  <div class="admin-notice-title">
                    <span class="admin-ellipsis admin-semibold">{n.title}</span>
                    <span class="admin-state-pill" style={{ color: st.color, borderColor: st.color }}>
                      {st.label}
                    </span>
                  </div>
                  <div class="admin-notice-content admin-muted">{n.content}</div>
                  <div class="admin-notice-meta admin-muted admin-small">
                    <span>创建：{created}</span>
                    <span>结束：{n.endsAt ? noticeTimeToScreen(n.endsAt) : '永久'}</span>
                    {n.linkUrl && <span class="admin-link-cut">链接：{n.linkUrl}</span>}
                  </div>
                </div>
                <div class="admin-notice-actions">
                  <button type="button" class="admin-glass-btn" data-action="toggle-notice" onClick={() => void toggle(n)}>
                    {n.enabled ? '下线' : '上线'}
                  </button>
                  <button type="button" class="admin-delete-btn" data-action="delete-notice" onClick={() => void remove(n)}>
                    删除
                  </button>
                </div>
              </div>
            );
          })
        )}
      </div>
    </div>
  );
}
