// Short self-dismissing notices in the top right corner of a window.
import { createContext, type ComponentChildren } from 'preact';
import { useCallback, useContext, useEffect, useMemo, useRef, useState } from 'preact/hooks';

export type ToastType = 'success' | 'error' | 'info';

export interface Toast {
  id: number;
  message: string;
  type: ToastType;
}

export const TOAST_LIFETIME_MS = 3500;

const KINDS: Record<ToastType, { color: string; symbol: string }> = {
  success: { color: '#10b981', symbol: '✓' },
  error: { color: '#ef4444', symbol: '✕' },
  info: { color: 'var(--accent, #3b82f6)', symbol: 'ℹ' },
};

export type ShowToast = (message: string, type?: ToastType) => void;

// Outside a host a notice still reaches the user, as a blocking alert.
const alertToast: ShowToast = (message) => window.alert(message);

const ToastContext = createContext<ShowToast>(alertToast);

/** `showToast` of the nearest enclosing host. */
export function useToast(): { showToast: ShowToast } {
  return { showToast: useContext(ToastContext) };
}

// The host drawn last, for code that is not a view (stores, event handlers outside the tree).
let currentHost: ShowToast | null = null;

/** Shows a toast in the window's host, or an alert when no host is mounted. */
export const showToast: ShowToast = (message, type = 'info') => (currentHost ?? alertToast)(message, type);

export function ToastHost({ children }: { children?: ComponentChildren }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  const show = useCallback<ShowToast>((message, type = 'info') => {
    const id = Date.now() + Math.random();
    setToasts((list) => [...list, { id, message, type }]);
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setToasts((list) => list.filter((t) => t.id !== id));
    }, TOAST_LIFETIME_MS);
    timers.current.add(timer);
  }, []);

  useEffect(() => {
    currentHost = show;
    const pending = timers.current;
    return () => {
      if (currentHost === show) currentHost = null;
      pending.forEach(clearTimeout);
    };
  }, [show]);

  const value = useMemo(() => show, [show]);
  return (
    <ToastContext.Provider value={value}>
      {children}
      <div class="toast-column">
        {toasts.map((t) => {
          const kind = KINDS[t.type] ?? KINDS.info;
          return (
            <div
              key={t.id}
              class="toast"
              data-toast-type={t.type}
              style={{ borderColor: `color-mix(in srgb, ${kind.color} 25%, transparent)` }}
            >
              <span class="toast-symbol" style={{ color: kind.color }}>
                {kind.symbol}
              </span>
              <span class="toast-message">{t.message}</span>
            </div>
          );
        })}
      </div>
    </ToastContext.Provider>
  );
}
