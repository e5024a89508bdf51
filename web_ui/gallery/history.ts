// The apply history: every replace and restore, newest first, kept per account.
export const HISTORY_KEY = 'marrowlight-history';
const HISTORY_LIMIT = 100;

export interface ApplyHistoryEntry {
  id: string;
  timestamp: number;
  iconId: string;
  iconName: string;
  folderPath: string;
  folderName: string;
  action: 'replace' | 'restore';
  success: boolean;
}

let memory: ApplyHistoryEntry[] | null = null;

if (typeof window !== 'undefined') {
  window.addEventListener('qov-account-changed', () => {
    memory = null;
  });
}

export function loadApplyHistory(): ApplyHistoryEntry[] {
  if (memory) return memory;
  let list: ApplyHistoryEntry[] = [];
  try {
    const v: unknown = JSON.parse(localStorage.getItem(HISTORY_KEY) ?? '[]');
    if (Array.isArray(v)) list = v as ApplyHistoryEntry[];
  } catch {
    // unreadable: an empty history
  }
  memory = list;
  return list;
}

export function appendApplyHistory(entry: Omit<ApplyHistoryEntry, 'id' | 'timestamp'>): void {
  const t = Date.now();
  const list = [{ ...entry, id: `hist-${t}`, timestamp: t }, ...loadApplyHistory()].slice(0, HISTORY_LIMIT);
  memory = list;
  try {
    localStorage.setItem(HISTORY_KEY, JSON.stringify(list));
  } catch {
    // storage full: the in-memory copy stands
  }
}
