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
    <div class="nstrip">
      {notices.map((n) => (
        <div key={n.key} class={`nstrip-row nstrip-${n.tone}`}>
          <span class="nstrip-dot" />
          <span class="nstrip-text" title={n.message}>{n.message}</span>
          <button type="button" class="nstrip-action" onClick={n.onAction}>{n.actionLabel}</button>
          <button type="button" class="nstrip-close" title="关闭提示" aria-label="关闭提示" onClick={n.onDismiss}>×</button>
        </div>
      ))}
    </div>
  );
}
