// The bar across the gallery page: tool page openers, the search field and the theme swatches.
import { THEMES, themeTitle, type ThemeId } from './themes';
import { MagnifierGlyph, PadlockGlyph, PictureGlyph, PointerGlyph, ScissorsGlyph } from './glyphs';

export interface TopBarProps {
  searchQuery: string;
  onSearchChange: (text: string) => void;
  theme: ThemeId;
  onThemeChange: (id: ThemeId) => void;
  showAdminTools?: boolean;
  /** The account is not known yet: no tool buttons, rather than another role's. */
  toolsPending?: boolean;
  folderStickerActive?: boolean;
  iconMakerActive?: boolean;
  backgroundRemoverActive?: boolean;
  cursorWorkshopActive?: boolean;
  vaultSettingsActive?: boolean;
  onOpenFolderSticker: () => void;
  onOpenIconMaker: () => void;
  onOpenBackgroundRemover: () => void;
  onOpenCursorWorkshop: () => void;
  onOpenVaultSettings: () => void;
}

export function TopBar(p: TopBarProps) {
  const cls = (base: string, active?: boolean) => `topbar-tool ${base}${active ? ' is-active' : ''}`;
  return (
    <header class="liquid-topbar topbar" data-topbar="true" aria-busy={p.toolsPending ? 'true' : undefined}>
      {!p.toolsPending && (
        <>
          <button
            type="button"
            class={cls('topbar-wide', p.folderStickerActive)}
            data-tool="sticker"
            title="给文件夹贴图 — 选一张照片合成到文件夹图标上"
            onClick={p.onOpenFolderSticker}
          >
            <PictureGlyph size={15} />
            <span>贴图</span>
          </button>
          {p.showAdminTools && (
            <>
              <button type="button" class={cls('topbar-square', p.iconMakerActive)} data-tool="ico" title="ICO 制作" onClick={p.onOpenIconMaker}>
                <span class="topbar-ico-face">ICO</span>
              </button>
              <button
                type="button"
                class={cls('topbar-square', p.backgroundRemoverActive)}
                data-tool="cutout"
                title="图片抠图"
                onClick={p.onOpenBackgroundRemover}
              >
                <ScissorsGlyph size={17} />
              </button>
              <button
                type="button"
                class={cls('topbar-square', p.cursorWorkshopActive)}
                data-tool="cursor"
                title="指针制作"
                onClick={p.onOpenCursorWorkshop}
              >
                <PointerGlyph size={17} />
              </button>
            </>
          )}
          <button
            type="button"
            class={cls('topbar-wide', p.vaultSettingsActive)}
            data-tool="vault"
            title="密码箱设置 — 先提醒：大文件夹加密较慢，建议分批；改密码 / 恢复码解锁 / 找回文件夹 / 保存位置"
            onClick={p.onOpenVaultSettings}
          >
            <PadlockGlyph size={15} />
            <span>密码箱</span>
          </button>
        </>
      )}
      <div class="topbar-search">
        <span class="topbar-search-glyph">
          <MagnifierGlyph size={16} />
        </span>
        <input
          type="text"
          class="liquid-input topbar-search-input"
          placeholder="搜索图标名称或标签..."
          value={p.searchQuery}
          onInput={(e) => p.onSearchChange((e.currentTarget as HTMLInputElement).value)}
        />
      </div>
      <div class="topbar-swatches">
        {THEMES.map((t) => (
          <button
            type="button"
            key={t.id}
            class={`topbar-swatch${t.id === p.theme ? ' is-current' : ''}`}
            data-theme-id={t.id}
            title={themeTitle(t)}
            aria-label={themeTitle(t)}
            style={{ background: t.preview }}
            onClick={() => p.onThemeChange(t.id)}
          />
        ))}
      </div>
    </header>
  );
}
