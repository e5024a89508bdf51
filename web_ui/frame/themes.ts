// The four colour themes. A theme is the `data-theme` attribute on the root element; the style
// sheet's blocks give each one its custom properties.

export type ThemeId = 'liquid-white' | 'liquid-mint' | 'liquid-arctic' | 'liquid-night';

export interface Theme {
  id: ThemeId;
  name: string;
  subtitle: string;
  preview: string;
}

export const THEMES: readonly Theme[] = [
  { id: 'liquid-white', name: '纯白', subtitle: 'White', preview: 'linear-gradient(135deg, #ffffff 0%, #f5f5f5 50%, #6366f1 100%)' },
  { id: 'liquid-mint', name: '薄荷青', subtitle: 'Mint', preview: 'linear-gradient(135deg, #6ee7b7 0%, #eefaf5 50%, #e8f7f1 100%)' },
  { id: 'liquid-arctic', name: '极地白蓝', subtitle: 'Arctic', preview: 'linear-gradient(135deg, #93c5fd 0%, #f0f6fc 50%, #e9f2fb 100%)' },
  { id: 'liquid-night', name: '深夜模式', subtitle: 'Night', preview: 'linear-gradient(135deg, #1a1b2e 0%, #0d0e1a 50%, #6366f1 100%)' },
];

export const DEFAULT_THEME: ThemeId = 'liquid-white';

/** Per machine, never scoped to an account: every account sees the same theme. */
export const THEME_KEY = 'marrowlight-theme';

export function isThemeId(value: unknown): value is ThemeId {
  return THEMES.some((t) => t.id === value);
}

/** The stored theme, or the default for a missing, unknown or unreadable value. */
export function loadTheme(): ThemeId {
  try {
    const stored = localStorage.getItem(THEME_KEY);
    return isThemeId(stored) ? stored : DEFAULT_THEME;
  } catch {
    return DEFAULT_THEME;
  }
}

export function applyTheme(id: ThemeId): void {
  document.documentElement.setAttribute('data-theme', id);
}

/** Stores the choice and applies it; a storage failure only costs the next start's memory. */
export function saveTheme(id: ThemeId): void {
  try {
    localStorage.setItem(THEME_KEY, id);
  } catch {
    // the running page still shows the new theme
  }
  applyTheme(id);
}

/** The swatch tooltip: name, a middle dot, subtitle. */
export function themeTitle(t: Theme): string {
  return `${t.name} · ${t.subtitle}`;
}
