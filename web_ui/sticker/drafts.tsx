// Work in progress of the tool pages kept across closing and reopening, and the dialog that asks
// before unsaved work is thrown away.
import { useRef, useState } from 'preact/hooks';
import { bindEscapeKey, ESC_CRITICAL, ESC_PAGE } from '../frame/escape';

export const DRAFT_KEY_PREFIX = 'qov.workspace-draft.';

export function saveWorkspaceDraft(id: string, value: unknown): void {
  try {
    localStorage.setItem(DRAFT_KEY_PREFIX + id, JSON.stringify(value));
  } catch (e) {
    console.warn('[draft] save failed:', e);
  }
}

export function loadWorkspaceDraft<T = unknown>(id: string): T | null {
  try {
    const text = localStorage.getItem(DRAFT_KEY_PREFIX + id);
    if (text === null) return null;
    return JSON.parse(text) as T;
  } catch {
    return null;
  }
}

export function clearWorkspaceDraft(id: string): void {
  try {
    localStorage.removeItem(DRAFT_KEY_PREFIX + id);
  } catch {
    // nothing to do
  }
}

export interface DraftGuardOptions<T> {
  draftId: string;
  hasUnsaved: () => boolean;
  getDraft: () => T;
  onClose: () => void;
  active?: boolean;
}

export interface DraftGuard<T> {
  confirmOpen: boolean;
  requestClose: () => void;
  persistDraft: () => void;
  restoreDraft: () => T | null;
  confirmSave: () => void;
  confirmDiscard: () => void;
  closeConfirm: () => void;
}

export function WorkspaceDraftGuard<T>(options: DraftGuardOptions<T>): DraftGuard<T> {
  const [confirmOpen, setConfirmOpen] = useState(false);
  // The latest operations of the page, so a request never acts on stale state.
  const latest = useRef(options);
  latest.current = options;
  const guard = useRef<DraftGuard<T> | null>(null);
  if (!guard.current) {
    const o = () => latest.current;
    guard.current = {
      confirmOpen: false,
      requestClose: () => {
        if (o().hasUnsaved()) setConfirmOpen(true);
        else {
          clearWorkspaceDraft(o().draftId);
          o().onClose();
        }
      },
      persistDraft: () => saveWorkspaceDraft(o().draftId, o().getDraft()),
      restoreDraft: () => loadWorkspaceDraft<T>(o().draftId),
      confirmSave: () => {
        saveWorkspaceDraft(o().draftId, o().getDraft());
        setConfirmOpen(false);
        o().onClose();
      },
      confirmDiscard: () => {
        clearWorkspaceDraft(o().draftId);
        setConfirmOpen(false);
        o().onClose();
      },
      closeConfirm: () => setConfirmOpen(false),
    };
  }
  const g = guard.current;
  bindEscapeKey(() => g.requestClose(), { priority: ESC_PAGE, active: options.active ?? true });
  return { ...g, confirmOpen };
}

export interface UnsavedWorkDialogProps {
  visible: boolean;
  title?: string;
  description: string;
  saveLabel?: string;
  onSave: () => void;
  onDiscard: () => void;
  onCancel: () => void;
}

export function UnsavedWorkDialog(p: UnsavedWorkDialogProps) {
  bindEscapeKey(() => p.onCancel(), { priority: ESC_CRITICAL, active: p.visible });
  if (!p.visible) return null;
  return (
    <div class="unsaved-overlay" data-esc-overlay="true" data-dialog="unsaved-work">
      <div class="unsaved-card" role="dialog" aria-modal="true">
        <div class="unsaved-badge" aria-hidden="true">
          <svg width="26" height="26" viewBox="0 0 24 24" fill="none" stroke="#6366f1" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">
            <path d="M19 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h11l5 5v11a2 2 0 0 1-2 2z" />
            <polyline points="17 21 17 13 7 13 7 21" />
            <polyline points="7 3 7 8 15 8" />
          </svg>
        </div>
        <h3 class="unsaved-title">{p.title ?? '作品还没保存'}</h3>
        <p class="unsaved-text">{p.description}</p>
        <button type="button" class="unsaved-btn unsaved-save" data-action="draft-save" onClick={p.onSave}>
          {p.saveLabel ?? '保存并退出'}
        </button>
        <div class="unsaved-row">
          <button type="button" class="unsaved-btn unsaved-discard" data-action="draft-discard" onClick={p.onDiscard}>
            不保存退出
          </button>
          <button type="button" class="unsaved-btn unsaved-cancel" data-action="draft-cancel" onClick={p.onCancel}>
            继续编辑
          </button>
        </div>
      </div>
    </div>
  );
}
