// Stand-ins for the views that later work fills: they hold their place in the layout, the page
// and tool switching and the Escape stack, so the frame behaves as it will with the real views.
import type { ComponentChildren } from 'preact';
import { bindEscapeKey, ESC_PAGE, ESC_OVERLAY_ATTR } from './escape';
import { IconCard } from './IconCard';
import type { IconRecord } from './later';
import type { UserRecord } from './services';

export function PlaceholderPage({ name, view, onClose }: { name: string; view: string; onClose?: () => void }) {
  bindEscapeKey(() => onClose?.(), { priority: ESC_PAGE, active: !!onClose });
  return (
    <section class="placeholder-page" data-view={view}>
      <h2 class="placeholder-title">{name}</h2>
    </section>
  );
}

export function PlaceholderDialog({ name, view, onClose, children }: {
  name: string;
  view: string;
  onClose: () => void;
  children?: ComponentChildren;
}) {
  return (
    <div class="modal-backdrop" {...{ [ESC_OVERLAY_ATTR]: 'true' }} data-dialog={view} onClick={onClose}>
      <div class="liquid-glass modal-card" onClick={(e) => e.stopPropagation()}>
        <h2 class="placeholder-title">{name}</h2>
        {children}
        <div class="modal-actions">
          <button type="button" class="liquid-btn modal-button" onClick={onClose}>
            关闭
          </button>
        </div>
      </div>
    </div>
  );
}

export function GalleryPlaceholder(p: {
  icons: IconRecord[];
  selectedId: string | null;
  onSelect: (icon: IconRecord) => void;
  onToggleFavorite: (icon: IconRecord) => void;
  isFavorite: (id: string) => boolean;
}) {
  return (
    <section class="gallery-area" data-view="gallery">
      <div class="gallery-grid">
        {p.icons.map((icon) => (
          <IconCard
            key={icon.id}
            icon={icon}
            selected={icon.id === p.selectedId}
            favorited={p.isFavorite(icon.id)}
            onClick={() => p.onSelect(icon)}
            onToggleFavorite={() => p.onToggleFavorite(icon)}
          />
        ))}
      </div>
    </section>
  );
}

export function ApplyPanelPlaceholder(_p: { selectedIcon: IconRecord | null; user: UserRecord }) {
  return <aside class="apply-panel liquid-glass" data-view="apply-panel" />;
}
