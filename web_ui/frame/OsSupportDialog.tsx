// The one-time notice that this Windows version is not (fully) supported.
import { ESC_OVERLAY_ATTR } from './escape';

export interface OsSupportState {
  visible: boolean;
  level: 'warn' | 'block';
  message: string;
}

export function OsSupportDialog({ level, message, onClose }: { level: 'warn' | 'block'; message: string; onClose: () => void }) {
  const block = level === 'block';
  const color = block ? '#ef4444' : '#f59e0b';
  return (
    <div class="os-backdrop" {...{ [ESC_OVERLAY_ATTR]: 'true' }} data-dialog="os-support">
      <div class="os-card" style={{ border: `1px solid ${color}` }}>
        <div class="os-head">
          <span
            class="os-badge"
            style={{ color, background: block ? 'rgba(239,68,68,0.15)' : 'rgba(245,158,11,0.15)' }}
          >
            {block ? '✕' : '!'}
          </span>
          <h2 class="os-title">{block ? '系统不支持' : '系统兼容性提示'}</h2>
        </div>
        <p class="os-message">{message}</p>
        <div class="os-actions">
          <button type="button" class="os-button" onClick={onClose}>
            {block ? '我知道了' : '继续使用'}
          </button>
        </div>
      </div>
    </div>
  );
}
