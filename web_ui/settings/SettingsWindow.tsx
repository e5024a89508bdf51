import { useEffect, useRef, useState } from 'preact/hooks';

import { getAppVersion } from '../account/device';
import { roleColor, roleLabel, type UserRecord } from '../account/session';
import icon from '../assets/app-icon.png';
import {
  BUILT_IN_VERSION,
  copyText,
  diagnosticText,
  EMPTY_FEEDBACK_TEXT,
  feedbackBody,
  NETWORK_FAILURE_TEXT,
  sendFeedback,
  SUPPORT_EMAIL,
  SUPPORT_QQ,
  zhDate,
} from './settings';
import './settings.css';

type TabId = 'about' | 'help' | 'contact';
const TABS: Array<{ id: TabId; label: string }> = [
  { id: 'about', label: '关于' },
  { id: 'help', label: '使用说明' },
  { id: 'contact', label: '联系我们' },
];
const COPY_MARK_MS = 1800;

export interface SettingsWindowProps {
  user: UserRecord | null;
  onClose: () => void;
  onOpenUpdateModal: () => void;
}

export function SettingsWindow({ user, onClose, onOpenUpdateModal }: SettingsWindowProps) {
  const [tab, setTab] = useState<TabId>('about');
  const [agreementOpen, setAgreementOpen] = useState(false);
  const [copied, setCopied] = useState('');
  const [feedback, setFeedback] = useState('');
  const [contact, setContact] = useState('');
  const [submitting, setSubmitting] = useState(false);
  const [feedbackNo, setFeedbackNo] = useState('');
  const [feedbackError, setFeedbackError] = useState('');
  const [version, setVersion] = useState(BUILT_IN_VERSION);
  const timers = useRef<number[]>([]);

  useEffect(() => {
    let live = true;
    void getAppVersion().then((v) => live && setVersion(v || BUILT_IN_VERSION), () => {});
    return () => {
      live = false;
      timers.current.forEach((t) => clearTimeout(t));
    };
  }, []);

  const username = user?.username ?? '';
  const role = String(user?.role ?? '');

  const copy = async (text: string, mark: string) => {
    await copyText(text);
    setCopied(mark);
    // One marker for the window: every timer empties whatever is set when it fires.
    timers.current.push(window.setTimeout(() => setCopied(''), COPY_MARK_MS));
  };

  const submit = async () => {
    const message = feedback.trim();
    if (!message) {
      setFeedbackError(EMPTY_FEEDBACK_TEXT);
      return;
    }
    setSubmitting(true);
    setFeedbackError('');
    setFeedbackNo('');
    try {
      const no = await sendFeedback(
        feedbackBody({ message, contact, appVersion: version, userAgent: navigator.userAgent, username, role, now: new Date() }),
      );
      setFeedbackNo(no);
      setFeedback('');
      setContact('');
    } catch (e) {
      setFeedbackError((e instanceof Error && e.message) || NETWORK_FAILURE_TEXT);
    } finally {
      setSubmitting(false);
    }
  };

  const diag = () =>
    diagnosticText({ version, userAgent: navigator.userAgent, username, roleLabel: roleLabel(role), now: new Date() });

  return (
    <div class="settings-backdrop" data-esc-overlay="true" data-view="settings" data-dialog="settings" onClick={onClose}>
      <div class="settings-card liquid-card" role="dialog" aria-modal="true" aria-label="设置" onClick={(e) => e.stopPropagation()}>
        <div class="settings-header">
          <div class="settings-title">设置</div>
          <button type="button" class="settings-close" aria-label="关闭" data-action="close-settings" onClick={onClose}>
            ×
          </button>
        </div>
        <div class="settings-tabs">
          {TABS.map((t) => (
            <button
              type="button"
              key={t.id}
              class={`settings-tab${tab === t.id ? ' settings-tab-on' : ''}`}
              data-tab={t.id}
              onClick={() => setTab(t.id)}
            >
              {t.label}
            </button>
          ))}
        </div>

        <div class="settings-body">
          {tab === 'about' && (
            <>
              <div class="settings-box settings-about">
                <img src={icon} alt="Brindlecove" width={96} height={96} draggable={false} class="settings-icon" />
                <div class="settings-app-name">Brindlecove</div>
                <div class="settings-version" data-app-version="true">
                  版本 v{version} (Build 2026.10)
                </div>
                <button type="button" class="settings-accent-btn" data-open-update="true" onClick={onOpenUpdateModal}>
                  检查更新
                </button>
              </div>
              <div class="settings-box">
                <div class="settings-box-head">
                  <span>当前账户</span>
                  <span class="settings-pill" data-role-pill="true" style={{ color: roleColor(role), background: `${roleColor(role)}20` }}>
                    {roleLabel(role)}
                  </span>
                </div>
                <div class="settings-kv">
                  <span>用户名</span>
                  <span data-account-name="true">{username || '-'}</span>
                </div>
                <div class="settings-kv">
                  <span>注册时间</span>
                  <span>{zhDate(user?.joinedAt)}</span>
                </div>
              </div>
              <div class="settings-box">
                <button type="button" class="settings-link-btn" data-action="open-agreement" onClick={() => setAgreementOpen(true)}>
                  用户协议与隐私政策
                </button>
              </div>
            </>
          )}

          {tab === 'help' && (
            <>
              <div class="settings-box">
                <div class="settings-box-head">📖 快速入门</div>
                <div class="settings-lines">
                  <div>1. 从左侧画廊浏览或搜索喜欢的文件夹图标</div>
                  <div>2. 点击图标选中，右侧预览区会显示替换效果</div>
                  <div>3. 点击「选择文件夹」按钮，选择要替换图标的文件夹</div>
                  <div>4. 点击「一键替换」按钮完成替换</div>
                  <div>5. 如需恢复，在软件内选择文件夹后点击「恢复默认图标」</div>
                  <div>6. 免费图标支持鼠标右键快速替换：在文件夹上点右键 →「免费图标」</div>
                  <div>7. 可以自定义右键菜单的图标分类，建好后在文件夹右键菜单里即可直接替换为分类中的图标</div>
                </div>
              </div>
              <div class="settings-box">
                <div class="settings-box-head">🖱 鼠标右键快速替换</div>
                <div class="settings-lines">
                  <div>• 在任意文件夹上点鼠标右键 → 选择「免费图标」，点其中任意图标即可立即替换（免费可用）</div>
                  <div>• 右键 →「恢复默认图标」，可一键还原</div>
                  <div>• 在「个人中心」的「右键菜单分类」里给分类命名，再在图标卡片上点右键把图标加入分类</div>
                  <div>• 设置好后，文件夹右键菜单会按你的分类名称展示图标，点一下即可快速替换</div>
                  <div class="settings-primary">• 注意：鼠标右键快速替换图标仅支持 Windows 11系统；Windows 10 系统暂不支持此功能，替换图标可在软件内完成。</div>
                </div>
              </div>
              <div class="settings-box">
                <div class="settings-box-head">💡 常见问题</div>
                <div class="settings-faq">
                  <div class="settings-q">Q: 替换后图标没变化？</div>
                  <div class="settings-a">A: 先按 F5 刷新；仍无效点替换成功提示旁的「图标仍未刷新？」。替换后给桌面和资源管理器多几秒。</div>
                  <div class="settings-q">Q: 如何恢复默认图标？</div>
                  <div class="settings-a">A: 在软件内选择文件夹后点击「恢复默认图标」按钮。</div>
                </div>
              </div>
            </>
          )}

          {tab === 'contact' && (
            <>
              <div class="settings-box">
                <div class="settings-box-head">📧 联系方式</div>
                <ContactRow label="客服邮箱" value={SUPPORT_EMAIL} copied={copied === 'email'} onCopy={() => void copy(SUPPORT_EMAIL, 'email')} kind="mail" />
                <ContactRow label="联系 QQ" value={SUPPORT_QQ} copied={copied === 'qq'} onCopy={() => void copy(SUPPORT_QQ, 'qq')} kind="chat" />
              </div>
              <div class="settings-box">
                <div class="settings-box-head">🛠 反馈问题</div>
                <div class="settings-muted">遇到问题直接写在下面点提交，会自动带上版本、系统和最近的错误记录，不用再单独发诊断信息。</div>
                <textarea
                  class="settings-field settings-textarea"
                  name="feedback"
                  rows={4}
                  maxLength={2000}
                  placeholder="请描述遇到的问题，例如：点抠图没反应 / 替换图标后没生效 / 弹出什么错误提示"
                  value={feedback}
                  onInput={(e) => setFeedback((e.target as HTMLTextAreaElement).value)}
                />
                <input
                  class="settings-field"
                  name="contact"
                  type="text"
                  maxLength={100}
                  placeholder="联系方式（选填，QQ / 微信 / 邮箱，方便回复你）"
                  value={contact}
                  onInput={(e) => setContact((e.target as HTMLInputElement).value)}
                />
                <button type="button" class="settings-submit" data-action="submit-feedback" disabled={submitting} onClick={() => void submit()}>
                  {submitting ? '正在提交...' : '一键提交反馈'}
                </button>
                {feedbackNo && (
                  <div class="settings-ok" data-feedback-ok="true">
                    已提交成功，反馈编号：{feedbackNo}（客服会尽快查看，凭编号可查询进度）
                  </div>
                )}
                {feedbackError && (
                  <div class="settings-err" data-feedback-error="true">
                    {feedbackError}
                  </div>
                )}
                <button type="button" class="settings-plain-btn" data-action="copy-diagnostics" onClick={() => void copy(diag(), 'diag')}>
                  {copied === 'diag' ? '诊断信息已复制' : '或复制诊断信息，自己发给客服'}
                </button>
                <div class="settings-note">仅发送问题描述、版本、系统、账号名和最近的错误记录，不含密码，也不含任何个人文件。</div>
              </div>
              <div class="settings-box settings-rights">
                <div>图标作品版权归原作者所有，仅供个人美化使用，请勿用于商业用途。</div>
                <div>© 2026 Brindlecove 保留所有权利。</div>
              </div>
            </>
          )}
        </div>
      </div>

      {agreementOpen && (
        <div class="settings-agreement-backdrop" onClick={(e) => { e.stopPropagation(); setAgreementOpen(false); }}>
          <div class="settings-agreement liquid-card" data-view="agreement" onClick={(e) => e.stopPropagation()}>
            <div class="settings-header">
              <div class="settings-title">用户协议与隐私政策</div>
              <button type="button" class="settings-close" aria-label="关闭" onClick={() => setAgreementOpen(false)}>
                ×
              </button>
            </div>
            <iframe class="settings-agreement-frame" src="legal/agreement.html" title="用户协议与隐私政策" />
          </div>
        </div>
      )}
    </div>
  );
}

function ContactRow(p: { label: string; value: string; copied: boolean; onCopy: () => void; kind: 'mail' | 'chat' }) {
  return (
    <div class="settings-contact">
      <div class="settings-contact-tile" aria-hidden="true">
        <svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">
          {p.kind === 'mail' ? (
            <>
              <rect x="3" y="5" width="18" height="14" rx="2" />
              <path d="M3 7l9 6 9-6" />
            </>
          ) : (
            <path d="M21 12a8 8 0 0 1-11.6 7.1L4 20l1.1-4.4A8 8 0 1 1 21 12z" />
          )}
        </svg>
      </div>
      <div class="settings-contact-text">
        <div class="settings-muted settings-small">{p.label}</div>
        <div class="settings-contact-value">{p.value}</div>
      </div>
      <button type="button" class={`settings-copy${p.copied ? ' settings-copied' : ''}`} onClick={p.onCopy}>
        {p.copied ? '已复制' : '复制'}
      </button>
    </div>
  );
}
