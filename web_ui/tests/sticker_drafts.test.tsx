import { render } from 'preact';
import { act } from 'preact/test-utils';
import { useState } from 'preact/hooks';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetEscapeStack } from '../frame/escape';
import { UnsavedWorkDialog, useWorkspaceDraftGuard } from '../drafts/workspace_draft';

// A page with one text field guarded the way the tool pages guard their work.
let api: { setText: (t: string) => void; guard: ReturnType<typeof useWorkspaceDraftGuard<{ text: string }>> } | null = null;
function Page({ onClose }: { onClose: () => void }) {
  const [text, setText] = useState(() => (JSON.parse(localStorage.getItem('qov.workspace-draft.test-page') ?? 'null') as { text: string } | null)?.text ?? '');
  const guard = useWorkspaceDraftGuard({ draftId: 'test-page', hasUnsaved: () => text.trim() !== '', getDraft: () => ({ text }), onClose });
  api = { setText, guard };
  return (
    <div>
      <span data-text={text} />
      <UnsavedWorkDialog
        visible={guard.confirmOpen}
        title="作品还没保存"
        description="desc"
        onSave={guard.confirmSave}
        onDiscard={guard.confirmDiscard}
        onCancel={guard.closeConfirm}
      />
    </div>
  );
}

const escape = () => act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true })));
const dialogShown = () => document.querySelector('[data-dialog="unsaved-work"]') !== null;

describe('workspace draft guard', () => {
  let host: HTMLElement;
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    resetEscapeStack();
    host = document.createElement('div');
    document.body.appendChild(host);
  });
  afterEach(() => {
    act(() => render(null, host));
    host.remove();
    vi.useRealTimers();
  });

  const mount = (onClose: () => void) => act(() => render(<Page onClose={onClose} />, host));

  it.each([
    // steps, then what is stored and whether the page closed
    ['nothing typed: Escape closes at once and leaves no draft', [], 'escape', null, 1],
    ['typed, Escape asks; save keeps the draft', ['abc'], 'save', '{"text":"abc"}', 1],
    ['typed, Escape asks; discard removes the draft', ['abc'], 'discard', null, 1],
    ['typed, Escape asks; a second Escape hides the dialog and the page stays', ['abc'], 'escape-twice', '{"text":"abc"}', 0],
    ['typed, then cleared: closes at once', ['abc', '  '], 'escape', null, 1],
  ])('%s', (_n, typed, finish, stored, closes) => {
    const onClose = vi.fn();
    mount(onClose);
    for (const t of typed as string[]) {
      act(() => api!.setText(t));
      act(() => api!.guard.persistDraft());
      vi.advanceTimersByTime(1000);
    }
    escape();
    if (finish === 'escape') {
      expect(dialogShown()).toBe(false);
    } else {
      expect(dialogShown()).toBe(true);
      if (finish === 'save') act(() => (document.querySelector('[data-action="draft-save"]') as HTMLElement).click());
      if (finish === 'discard') act(() => (document.querySelector('[data-action="draft-discard"]') as HTMLElement).click());
      if (finish === 'escape-twice') escape();
      expect(dialogShown()).toBe(false);
    }
    expect(localStorage.getItem('qov.workspace-draft.test-page')).toBe(stored);
    expect(onClose).toHaveBeenCalledTimes(closes as number);
  });

  it('a saved draft comes back on the next opening, hours later', () => {
    mount(() => {});
    act(() => api!.setText('假期'));
    act(() => api!.guard.confirmSave());
    act(() => render(null, host));
    vi.advanceTimersByTime(6 * 3600 * 1000);
    mount(() => {});
    expect(host.querySelector('[data-text]')?.getAttribute('data-text')).toBe('假期');
    expect(api!.guard.restoreDraft()).toEqual({ text: '假期' });
  });

  it('the guard reads the latest state at the moment of the request', () => {
    const onClose = vi.fn();
    mount(onClose);
    const first = api!.guard.requestClose;
    act(() => api!.setText('x'));
    act(() => first());
    expect(dialogShown()).toBe(true);
    expect(onClose).not.toHaveBeenCalled();
  });
});
