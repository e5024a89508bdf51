// The left column of the main window: the user's card, the page navigation and, on the gallery
// page, quick access to the favourites and the custom tags. All state lives in the main root.
import type { JSX } from 'preact';
import { getServerOrigin, roleColor, roleLabel, servicePath, type UserRecord } from './services';
import { ExitGlyph, GearGlyph, PencilSquareGlyph, ShieldGlyph, WrenchGlyph } from './glyphs';

export type PageId = 'studio' | 'creator' | 'admin';

export interface SidebarProps {
  user: UserRecord;
  roleVerified: boolean;
  currentPage: PageId;
  /** The gallery itself is shown: the gallery page with no tool page in its place. */
  galleryShown?: boolean;
  activeCategory: string;
  activeTag: string | null;
  customTagList: string[];
  newIconCount?: number;
  onPageChange: (page: PageId) => void;
  onCategoryChange: (category: string) => void;
  onTagChange: (tag: string | null) => void;
  onShowProfile: () => void;
  onShowSettings: () => void;
  onLogout: () => void;
}

const PAGES: { page: PageId; label: string; Glyph: (p: { size?: number }) => JSX.Element; adminOnly: boolean }[] = [
  { page: 'studio', label: '全部图标', Glyph: WrenchGlyph, adminOnly: false },
  { page: 'creator', label: '创作者中心', Glyph: PencilSquareGlyph, adminOnly: true },
  { page: 'admin', label: '管理后台', Glyph: ShieldGlyph, adminOnly: true },
];

/** The badge text of the new-icon count, or null for none. */
export function badgeText(count: number): string | null {
  if (!(count > 0)) return null;
  return count > 99 ? '99+' : String(count);
}

/** The address of an avatar value, or null when the first letter stands in. */
export function avatarSrc(avatar: string | undefined): string | null {
  if (!avatar) return null;
  if (avatar.startsWith('data:') || avatar.startsWith('http')) return avatar;
  try {
    return getServerOrigin() + servicePath`/api/files/${avatar}`;
  } catch {
    return null;  // not a file key: the first letter stands in
  }
}

export function Sidebar(props: SidebarProps) {
  const { user, roleVerified, currentPage, activeCategory, activeTag, customTagList } = props;
  // The quick-access filters are marked only while the gallery they filter is what shows; over a
  // tool page the gallery entry is the one marked, as for every tool page.
  const galleryShown = props.galleryShown ?? currentPage === 'studio';
  const favouritesShown = galleryShown && activeCategory === 'favorites';
  const tagShown = galleryShown ? activeTag : null;
  const confirmedAdmin = user.role === 'admin' && roleVerified;
  const src = avatarSrc(user.avatar);
  const badge = badgeText(props.newIconCount ?? 0);
  const stop = (fn: () => void) => (e: Event) => {
    e.stopPropagation();
    fn();
  };

  return (
    <aside class="liquid-sidebar sidebar" data-sidebar="true">
      <div class="sidebar-user-block">
        <div class="liquid-glass sidebar-user-card" onClick={props.onShowProfile} data-user-card="true">
          <div
            class="sidebar-avatar"
            style={{ background: roleColor(user.role), boxShadow: 'inset 0 1px 0 0 rgba(255,255,255,0.2)' }}
          >
            {src ? <img src={src} alt="" /> : <span>{user.username.charAt(0).toUpperCase()}</span>}
          </div>
          <div class="sidebar-user-names">
            <div class="sidebar-username" title={user.username}>
              {user.username}
            </div>
            <div class="sidebar-role" style={{ color: roleColor(user.role) }}>
              {roleLabel(user.role)}
            </div>
          </div>
          <button type="button" class="sidebar-icon-btn" title="设置" aria-label="设置" onClick={stop(props.onShowSettings)}>
            <GearGlyph size={14} />
          </button>
          <button
            type="button"
            class="sidebar-icon-btn sidebar-logout"
            title="退出登录"
            aria-label="退出登录"
            onClick={stop(props.onLogout)}
          >
            <ExitGlyph size={14} />
          </button>
        </div>
      </div>

      <nav class="sidebar-nav">
        {PAGES.filter((p) => !p.adminOnly || confirmedAdmin).map(({ page, label, Glyph }) => {
          const active = page === currentPage && (page !== 'studio' || !favouritesShown);
          return (
            <button
              type="button"
              key={page}
              class={`sidebar-nav-btn${active ? ' is-active' : ''}`}
              data-page={page}
              onClick={() => props.onPageChange(page)}
            >
              <Glyph size={16} />
              <span class="sidebar-nav-label">{label}</span>
              {page === 'studio' && badge !== null && <span class="sidebar-badge">{badge}</span>}
              {active && <span class="sidebar-active-bar" />}
            </button>
          );
        })}
      </nav>

      {currentPage === 'studio' && (
        <div class="sidebar-quick">
          <h3 class="sidebar-quick-title">快速访问</h3>
          <button
            type="button"
            class={`sidebar-fav-btn${favouritesShown ? ' is-active' : ''}`}
            data-favorites="true"
            onClick={() => props.onCategoryChange('favorites')}
          >
            <span class="sidebar-fav-star">★</span>
            <span>收藏夹</span>
          </button>
          {customTagList.length > 0 && (
            <div class="sidebar-tags">
              {customTagList.map((tag) => (
                <button
                  type="button"
                  key={tag}
                  class={`liquid-chip sidebar-tag${tag === tagShown ? ' is-active' : ''}`}
                  onClick={() => props.onTagChange(tag === tagShown ? null : tag)}
                >
                  {tag}
                </button>
              ))}
            </div>
          )}
        </div>
      )}
    </aside>
  );
}
