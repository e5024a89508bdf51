// Work in progress of the tool pages and the sticker editor kept across closing and reopening,
// and the question asked before a page with unsaved work closes.
import { useRef, useState } from 'preact/hooks';
import { bindEscapeKey, ESC_CRITICAL, ESC_OVERLAY_ATTR, ESC_PAGE } from '../frame/escape';
import './workspace_draft.css';

// Per-account prefix: the account scope swaps these keys with the signed-in user.
export const WORKSPACE_DRAFT_PREFIX = 'qov.workspace-draft.';

export function saveWorkspaceDraft(id: string, value: unknown): void {
  try {
    localStorage.setItem(WORKSPACE_DRAFT_PREFIX + id, JSON.stringify(value));
  } catch (e) {
    console.warn('[draft] save failed:', e);
  }
}

export function loadWorkspaceDraft<T = unknown>(id: string): T | null {
  try {
    const text = localStorage.getItem(WORKSPACE_DRAFT_PREFIX + id);
    if (text == null) return null;
    return JSON.parse(text) as T;
  } catch {
    return null;
  }
}

export function clearWorkspaceDraft(id: string): void {
  try {
    localStorage.removeItem(WORKSPACE_DRAFT_PREFIX + id);
  } catch {
    // nothing to keep
  }
}

export interface WorkspaceDraftGuardOptions<T> {
  draftId: string;
  hasUnsaved: () => boolean;
  getDraft: () => T;
  onClose: () => void;
  active?: boolean;
}

export interface WorkspaceDraftGuard<T> {
  confirmOpen: boolean;
  requestClose: () => void;
  persistDraft: () => void;
  restoreDraft: () => T | null;
  confirmSave: () => void;
  confirmDiscard: () => void;
  closeConfirm: () => void;
}

/** The close guard of a tool page. The options are read through a reference at the moment of
 * each call, so a request always sees the page's latest state. */
export function useWorkspaceDraftGuard<T>(options: WorkspaceDraftGuardOptions<T>): WorkspaceDraftGuard<T> {
  const latest = useRef(options);
  latest.current = options;
  const [confirmOpen, setConfirmOpen] = useState(false);
  const id = options.draftId;

  const api = useRef<WorkspaceDraftGuard<T> | null>(null);
  const requestClose = () => {
    if (latest.current.hasUnsaved()) setConfirmOpen(true);
    else {
      clearWorkspaceDraft(latest.current.draftId);
      latest.current.onClose();
    }
  };
  bindEscapeKey(requestClose, { priority: ESC_PAGE, active: options.active !== false });

  const persistDraft = () => saveWorkspaceDraft(latest.current.draftId, latest.current.getDraft());
  api.current = {
    confirmOpen,
    requestClose,
    persistDraft,
    restoreDraft: () => loadWorkspaceDraft<T>(id),
    confirmSave: () => {
      persistDraft();
      setConfirmOpen(false);
      latest.current.onClose();
    },
    confirmDiscard: () => {
      clearWorkspaceDraft(latest.current.draftId);
      setConfirmOpen(false);
      latest.current.onClose();
    },
    closeConfirm: () => setConfirmOpen(false),
  };
  return api.current;
}

export function UnsavedWorkDialog(p: {
  visible: boolean;
  title?: string;
  description: string;
  saveLabel?: string;
  onSave: () => void;
  onDiscard: () => void;
  onCancel: () => void;
}) {
  bindEscapeKey(() => p.onCancel(), { priority: ESC_CRITICAL, active: p.visible });
  if (!p.visible) return null;
  return (
    <div class="unsaved-backdrop" {...{ [ESC_OVERLAY_ATTR]: 'true' }} data-dialog="unsaved-work">
      <div class="unsaved-card" role="dialog" aria-modal="true">
        <div class="unsaved-badge" aria-hidden="true">
          💾
        </div>
        <h3 class="unsaved-title">{p.title ?? '作品还没保存'}</h3>
        <p class="unsaved-desc">{p.description}</p>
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
