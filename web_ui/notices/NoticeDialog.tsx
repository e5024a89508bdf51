import { isHttpsLink, openExternalLink, type Notice } from './notices';
import './notices.css';

export function NoticeDialog({ notice, onClose }: { notice: Notice; onClose: () => void }) {
  const link = isHttpsLink(notice.linkUrl) ? notice.linkUrl : null;
  return (
    <div class="notice-backdrop" data-esc-overlay="true" role="dialog" aria-modal="true" aria-label={notice.title}>
      <div class="notice-card liquid-card">
        <div class="notice-head">
          <div class="notice-icon" aria-hidden="true">
            <svg viewBox="0 0 24 24" width="28" height="28" fill="none" stroke="#f0a93c" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">
              <path d="M3 10v4a1 1 0 0 0 1 1h3l5 4V5L7 9H4a1 1 0 0 0-1 1z" />
              <path d="M16 9a4 4 0 0 1 0 6M19 6a8 8 0 0 1 0 12" />
            </svg>
          </div>
          <div class="notice-title">{notice.title}</div>
        </div>
        <div class="notice-content">{notice.content}</div>
        <div class="notice-buttons">
          <button type="button" class="notice-btn notice-btn-ok" onClick={onClose}>我知道了</button>
          {link && (
            <button type="button" class="notice-btn notice-btn-link" onClick={() => { void openExternalLink(link); onClose(); }}>
              {notice.linkLabel || '去看看'}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
