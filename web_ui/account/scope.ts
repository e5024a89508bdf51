// Each account's page data apart on a shared machine: the scoped keys are saved away and
// restored whenever the signed-in account changes.
import { ACCOUNT_CHANGED_EVENT } from './session';

export const CURRENT_SCOPE_KEY = 'qov.account-scope.current';
const DATA_PREFIX = 'qov.account-scope.data::';
const INTERNAL_PREFIX = 'qov.account-scope.';

export const SCOPED_PREFIXES = [
  'marrowlight-favorites', 'marrowlight-history', 'marrowlight-drafts', 'qov_custom_tags',
  'brindlecove.cursor-schemes', 'brindlecove.cursor-active', 'brindlecove.cursor-deleted-dirs',
  'brindlecove-shell-category-', 'qov_app_notice_seen_', 'qov_gallery_seen_artwork_ids',
  'qov_skipped_version', 'qov_manual_upgrade_dismissed', 'qov.workspace-draft.',
];

export function isScopedKey(key: string): boolean {
  return !key.startsWith(INTERNAL_PREFIX) && SCOPED_PREFIXES.some((p) => key.startsWith(p));
}

function allKeys(storage: Storage): string[] {
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i++) {
    const k = storage.key(i);
    if (k !== null) keys.push(k);
  }
  return keys;
}

export function switchAccountScope(userId?: string | number | null, storage: Storage = localStorage): void {
  const target = userId !== undefined && userId !== null && userId !== '' ? `u:${userId}` : 'guest';
  let current: string;
  try {
    current = storage.getItem(CURRENT_SCOPE_KEY) ?? '';
  } catch {
    return;
  }
  if (current === target) return;
  const announce = () => window.dispatchEvent(new Event(ACCOUNT_CHANGED_EVENT));
  try {
    const targetPrefix = `${DATA_PREFIX}${target}::`;
    if (current === '' || (current === 'guest' && !allKeys(storage).some((k) => k.startsWith(targetPrefix)))) {
      storage.setItem(CURRENT_SCOPE_KEY, target);
      announce();
      return;
    }
    const plain = allKeys(storage).filter(isScopedKey);
    for (const key of plain) {
      const saved = `${DATA_PREFIX}${current}::${key}`;
      const value = storage.getItem(key);
      if (value === null) storage.removeItem(saved);
      else storage.setItem(saved, value);
      storage.removeItem(key);
    }
    for (const key of allKeys(storage)) {
      if (!key.startsWith(targetPrefix)) continue;
      const value = storage.getItem(key);
      if (value !== null) storage.setItem(key.slice(targetPrefix.length), value);
    }
    storage.setItem(CURRENT_SCOPE_KEY, target);
    announce();
  } catch (e) {
    console.warn('[accountScope] switch failed:', e);
  }
}
