// What the start-up repair of interrupted vault jobs tells the user. Every container yields a
// line at every start; only the ones that report a repair or a problem are worth a toast.
import { useEffect } from 'preact/hooks';
import { listen } from '../bridge/event';
import type { ShowToast, ToastType } from '../frame/toast';

const PROBLEM_MARKS = ['恢复失败', '外壳升级跳过', '请勿手动删除', '无法备份'];

/** The toast kind of one repair text, or null when it reports nothing that was done. */
export function recoveredNoticeKind(text: string): ToastType | null {
  const t = text.trim();
  if (!t || t.endsWith('无需恢复')) return null;
  return PROBLEM_MARKS.some((m) => t.includes(m)) ? 'error' : 'success';
}

/** Shows the repair's texts ("vault-recovered") as toasts while the view lives. */
export function useVaultRecoveredToasts(showToast: ShowToast): void {
  useEffect(() => {
    let live = true;
    const off = listen<string>('vault-recovered', (e) => {
      const text = typeof e.payload === 'string' ? e.payload : '';
      const kind = recoveredNoticeKind(text);
      if (live && kind) showToast(`加密文件夹自动修复：${text}`, kind);
    });
    return () => {
      live = false;
      void off.then((stop) => stop()).catch(() => {});
    };
  }, [showToast]);
}
