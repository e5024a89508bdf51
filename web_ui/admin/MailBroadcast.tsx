import { useEffect, useRef, useState } from 'preact/hooks';

import { RetryNotice } from '../frame/RetryNotice';
import { showToast } from '../frame/toast';
import { adminApi } from '../service/endpoints';
import { errorMessage, isMailFinished, zhDateTime, type MailRecord } from './admin';

const POLL_MS = 5000;
const RELOAD_AFTER_SEND_MS = 800;

export function MailBroadcast() {
  const [count, setCount] = useState(0);
  const [history, setHistory] = useState<MailRecord[]>([]);
  const [subject, setSubject] = useState('');
  const [body, setBody] = useState('');
  const [sending, setSending] = useState(false);
  const historyRef = useRef<MailRecord[]>([]);
  const alive = useRef(true);
  // Until the service gave the overview (or when it could not), no count is shown as a number.
  const [read, setRead] = useState<{ state: 'loading' | 'ok' | 'failed'; text?: string }>({ state: 'loading' });

  const load = async () => {
    try {
      const answer = (await adminApi.getMailOverview()) as { audience?: { all?: number }; history?: unknown };
      if (!alive.current) return;
      setCount(Number(answer?.audience?.all) || 0);
      const list = Array.isArray(answer?.history) ? (answer.history as MailRecord[]) : [];
      historyRef.current = list;
      setHistory(list);
      setRead({ state: 'ok' });
    } catch (e) {
      // a failed poll keeps what was read; a first read that failed says so
      if (alive.current) setRead((r) => (r.state === 'ok' ? r : { state: 'failed', text: errorMessage(e, '邮件信息加载失败') }));
    }
  };

  useEffect(() => {
    alive.current = true;
    void load();
    const timer = setInterval(() => {
      if (historyRef.current.some((r) => !isMailFinished(r))) void load();
    }, POLL_MS);
    return () => {
      alive.current = false;
      clearInterval(timer);
    };
  }, []);

  const send = async () => {
    const s = subject.trim();
    const b = body.trim();
    if (!s || !b) {
      showToast('请填写标题和正文', 'error');
      return;
    }
    if (count === 0) {
      showToast('该群体还没有填写邮箱的用户', 'error');
      return;
    }
    if (!window.confirm(`确定向 ${count} 位用户发送邮件吗？\n标题：${s}\n\n发送后无法撤回，请确认内容无误。`)) return;
    setSending(true);
    try {
      const answer = (await adminApi.sendMail(s, b, 'all')) as { message?: unknown };
      showToast((typeof answer?.message === 'string' && answer.message) || '邮件已提交发送', 'success');
      setSubject('');
      setBody('');
      setTimeout(() => {
        if (alive.current) void load();
      }, RELOAD_AFTER_SEND_MS);
    } catch (e) {
      showToast(errorMessage(e, '发送失败'), 'error');
    } finally {
      setSending(false);
    }
  };

  return (
    <div class="admin-stack" data-admin-mail="true">
      <div class="admin-card">
        <div class="admin-card-head">
          <div>
            <div>邮件群发</div>
            <div class="admin-small admin-muted">给已填写邮箱的用户发送活动通知、版本更新等内容</div>
          </div>
          <span class="admin-mail-icon">📧</span>
        </div>
        <div class="admin-mail-tile">
          <div class="admin-small admin-muted">全部用户（有邮箱）</div>
          <div class="admin-mail-count" data-mail-count={read.state === 'ok' ? 'true' : undefined}>{read.state === 'ok' ? count : '–'}</div>
        </div>
        <div class="admin-small admin-muted">发送对象</div>
        <div>
          <button type="button" class="admin-choice-on">{read.state === 'ok' ? `全部用户 (${count})` : '全部用户'}</button>
        </div>
        <label class="admin-field">
          <span class="admin-small admin-muted">邮件标题</span>
          <input class="liquid-input admin-input" name="mail-subject" maxLength={100} placeholder="例如：岚栖新品活动上线啦" value={subject} onInput={(e) => setSubject((e.target as HTMLInputElement).value)} />
        </label>
        <label class="admin-field">
          <span class="admin-small admin-muted">正文（支持简单 HTML 标签）</span>
          <textarea class="liquid-input admin-input admin-textarea" name="mail-body" rows={8} maxLength={5000} placeholder="写活动内容、更新说明等…" value={body} onInput={(e) => setBody((e.target as HTMLTextAreaElement).value)} />
        </label>
        <button type="button" class="admin-send-btn" data-action="send-mail" disabled={sending || read.state !== 'ok'} onClick={() => void send()}>
          {sending ? '提交中…' : read.state === 'ok' ? `发送给 ${count} 位用户` : '发送'}
        </button>
        <div class="admin-small admin-muted">分批发送（每批 20 封、间隔 1 秒），发送中可关闭页面，服务端会继续投递。</div>
      </div>
      <div class="admin-card">
        <div class="admin-card-head">发送记录</div>
        {read.state === 'failed' ? (
          <RetryNotice text={read.text ?? ''} onRetry={load} action="mail-retry" />
        ) : read.state === 'loading' ? (
          <div class="admin-muted">加载中...</div>
        ) : history.length === 0 ? (
          <div class="admin-muted">暂无发送记录</div>
        ) : (
          history.map((r) => {
            const done = isMailFinished(r);
            return (
              <div class="admin-mail-row" key={r.id} data-mail-row={r.subject}>
                <div class="admin-mail-main">
                  <div class="admin-ellipsis">{r.subject}</div>
                  <div class="admin-small admin-muted">{zhDateTime(r.createdAt)} · 全部用户</div>
                </div>
                <div class="admin-mail-state">
                  <div>
                    <span style={{ color: done ? '#22c55e' : '#f59e0b' }}>{done ? '已完成' : '发送中'}</span> {r.sent}/{r.total}
                  </div>
                  {r.failed > 0 && <div class="admin-fail">失败 {r.failed}</div>}
                </div>
              </div>
            );
          })
        )}
      </div>
    </div>
  );
}
