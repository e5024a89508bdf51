import './notices.css';

export interface NoticeStripEntry {
  key: string;
  tone: 'amber' | 'red' | 'indigo';
  message: string;
  actionLabel: string;
  onAction: () => void;
  onDismiss: () => void;
}

export function NoticeStrip({ notices }: { notices: NoticeStripEntry[] }) {
  if (!notices.length) return null;
  return (
    <div class="notice-strip">
      {notices.map((n) => (
        <div key={n.key} class={`notice-strip-row tone-${n.tone}`}>
          <span class="notice-strip-dot" />
          <span class="notice-strip-text" title={n.message}>{n.message}</span>
          <button type="button" class="notice-strip-action" onClick={n.onAction}>{n.actionLabel}</button>
          <button type="button" class="notice-strip-close" title="关闭提示" aria-label="关闭提示" onClick={n.onDismiss}>×</button>
        </div>
      ))}
    </div>
  );
}
