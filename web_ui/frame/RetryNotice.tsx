// What a page shows in place of a list or a count the service did not give: the failure's text
// and 重试. A person's 重试 asks the service at once (the breaker's quiet window is for the
// program's own calls) and the notice says it is trying until the page's answer is in.
import { useEffect, useRef, useState } from 'preact/hooks';
import { resetBreaker } from '../service/client';

export const RETRYING_TEXT = '正在重新连接服务器…';

export interface RetryNoticeProps {
  text: string;
  /** Loads again; a promise keeps the notice in its trying state until it settles. */
  onRetry: () => unknown;
  /** Trying already (a load the page started itself). */
  busy?: boolean;
  /** "bar" above content still shown, "block" in place of a list. */
  variant?: 'bar' | 'block';
  /** The button's data-action, for the page's own name of it. */
  action?: string;
}

export function RetryNotice({ text, onRetry, busy = false, variant = 'block', action = 'retry' }: RetryNoticeProps) {
  const [pending, setPending] = useState(false);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  const trying = pending || busy;
  const retry = () => {
    if (trying) return;
    resetBreaker();
    const answer = onRetry();
    if (answer && typeof (answer as Promise<unknown>).then === 'function') {
      setPending(true);
      void (answer as Promise<unknown>).then(
        () => alive.current && setPending(false),
        () => alive.current && setPending(false),
      );
    }
  };
  return (
    <div class={`retry-notice is-${variant}`} data-offline={variant} data-retrying={trying ? 'true' : 'false'} role="alert">
      <span class="retry-notice-text">{trying ? RETRYING_TEXT : text}</span>
      <button type="button" class="retry-notice-btn" data-action={action} disabled={trying} onClick={retry}>
        {trying ? '重试中…' : '重试'}
      </button>
    </div>
  );
}
