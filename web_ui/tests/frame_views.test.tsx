// Toasts, the icon card's picture choice and the shared artwork image.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../frame/services', () => ({
  getServerOrigin: () => 'https://svc.test',
  thumbUrl: (p?: string) => (p ? `https://svc.test/thumb/${p}` : ''),
  getFileUrl: vi.fn(async (p: string) => (p === 'unresolvable' ? Promise.reject(new Error('no')) : `https://svc.test/full/${p}`)),
}));

import { getFileUrl } from '../frame/services';
import { ArtworkImage } from '../frame/ArtworkImage';
import { GeneratedIconView, hasOwnPicture, IconCard } from '../frame/IconCard';
import { showToast, ToastHost, useToast, type ShowToast } from '../frame/toast';

let host: HTMLElement;
beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
  vi.mocked(getFileUrl).mockClear();
});
afterEach(() => {
  render(null, host);
  host.remove();
  vi.useRealTimers();
});

const img = () => host.querySelector('img');
const fail = async (el: Element | null) => act(async () => void el!.dispatchEvent(new Event('error')));

describe('toasts', () => {
  it('stack in order of creation and each leaves 3500 ms after its own start', async () => {
    vi.useFakeTimers();
    let show!: ShowToast;
    const Grab = () => {
      show = useToast().showToast;
      return null;
    };
    act(() =>
      render(
        <ToastHost>
          <Grab />
        </ToastHost>,
        host,
      ),
    );
    const texts = () => [...host.querySelectorAll('.toast-message')].map((e) => e.textContent);
    act(() => show('一', 'success'));
    act(() => {
      vi.advanceTimersByTime(400);
    });
    act(() => show('二\n行', 'error'));
    act(() => {
      vi.advanceTimersByTime(400);
    });
    act(() => show('三'));
    expect(texts()).toEqual(['一', '二\n行', '三']);
    expect([...host.querySelectorAll('.toast')].map((e) => (e as HTMLElement).dataset.toastType)).toEqual(['success', 'error', 'info']);
    expect([...host.querySelectorAll('.toast-symbol')].map((e) => e.textContent)).toEqual(['✓', '✕', 'ℹ']);
    act(() => {
      vi.advanceTimersByTime(2700);
    }); // 3500 after the first
    expect(texts()).toEqual(['二\n行', '三']);
    act(() => {
      vi.advanceTimersByTime(400);
    });
    expect(texts()).toEqual(['三']);
    act(() => {
      vi.advanceTimersByTime(400);
    });
    expect(texts()).toEqual([]);
  });

  it('falls back to an alert outside a host', () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    showToast('没有宿主');
    expect(alert).toHaveBeenCalledWith('没有宿主');
    alert.mockRestore();
  });
});

describe('icon card picture', () => {
  // [name, record, expected picture: 'generated' or an image address]
  const table: [string, Record<string, unknown>, string][] = [
    ['a built-in template', { packId: 'gallery', iconPath: 'icons/a.ico' }, 'generated'],
    ['an online work with a thumbnail', { packId: 'uploaded', iconPath: 'k.png', thumbPath: 't.png' }, 'https://svc.test/thumb/t.png'],
    ['an online work without one', { packId: 'uploaded', iconPath: 'k.png' }, 'https://svc.test/full/k.png'],
    ['an online work drawn from the assets', { packId: 'uploaded', iconPath: '/assets/x.svg' }, 'generated'],
    ['a sticker result', { packId: 'local-imported', iconPath: 'data:image/png;base64,AA' }, 'https://svc.test/full/data:image/png;base64,AA'],
    ['a work whose picture cannot be resolved', { packId: 'uploaded', iconPath: 'unresolvable' }, 'generated'],
  ];
  it.each(table)('%s', async (_n, rec, expected) => {
    const icon = { id: 'i1', name: 'n', ...rec };
    await act(async () => render(<IconCard icon={icon as any} selected={false} favorited={false} onClick={() => {}} onToggleFavorite={() => {}} />, host));
    await act(async () => {});
    if (expected === 'generated') {
      expect(img()).toBeNull();
      expect(host.querySelector('[data-generated-icon]')).not.toBeNull();
    } else expect(img()!.getAttribute('src')).toBe(expected);
  });

  it('falls back from a broken thumbnail to the full picture, then to the drawing', async () => {
    const icon = { id: 'i2', name: 'n', packId: 'uploaded', iconPath: 'k.png', thumbPath: 't.png' };
    await act(async () => render(<IconCard icon={icon} selected={false} favorited={false} onClick={() => {}} onToggleFavorite={() => {}} />, host));
    expect(getFileUrl).not.toHaveBeenCalled(); // a working thumbnail is never followed by the full picture
    await fail(img());
    await act(async () => {});
    expect(img()!.getAttribute('src')).toBe('https://svc.test/full/k.png');
    await fail(img());
    expect(img()).toBeNull();
    expect(host.querySelector('[data-generated-icon]')).not.toBeNull();
  });

  it('the star toggles without selecting, marks and labels by state; Enter selects', async () => {
    const onClick = vi.fn();
    const onStar = vi.fn();
    const draw = (favorited: boolean, selected: boolean, multi = false) =>
      act(() =>
        render(
          <IconCard icon={{ id: 'i3', name: 'n' }} selected={selected} multiSelected={multi} favorited={favorited} onClick={onClick} onToggleFavorite={onStar} />,
          host,
        ),
      );
    draw(false, false);
    const star = () => host.querySelector('.icon-card-star') as HTMLElement;
    expect(star().title).toBe('收藏');
    expect(star().style.opacity).toBe('0');
    act(() => star().click());
    expect(onStar).toHaveBeenCalledTimes(1);
    expect(onClick).not.toHaveBeenCalled();
    draw(true, true, true);
    expect(star().title).toBe('取消收藏');
    expect(star().style.opacity).toBe('1');
    const card = host.querySelector('.icon-card') as HTMLElement;
    expect(card.style.border).toBe('2px solid rgb(249, 115, 22)'); // selected wins over the multiple selection
    const e = new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true });
    act(() => void card.dispatchEvent(e));
    expect(e.defaultPrevented).toBe(true);
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it('draws the folder until a far tile nears the visible area, then asks for its picture', async () => {
    // An observer that reports nothing until the test scrolls a tile near.
    const watched = new Map<Element, IntersectionObserverCallback>();
    class FarObserver {
      constructor(private readonly cb: IntersectionObserverCallback) {}
      observe(el: Element) {
        watched.set(el, this.cb);
      }
      unobserve(el: Element) {
        watched.delete(el);
      }
      disconnect() {}
    }
    vi.stubGlobal('IntersectionObserver', FarObserver);
    try {
      const works = [
        { id: 'far-thumb', name: 'n', packId: 'uploaded', iconPath: 'k.png', thumbPath: 't.png' },
        { id: 'far-full', name: 'n', packId: 'uploaded', iconPath: 'k2.png' },
      ];
      await act(async () =>
        render(
          <>
            {works.map((w) => (
              <IconCard key={w.id} icon={w} selected={false} favorited={false} onClick={() => {}} onToggleFavorite={() => {}} />
            ))}
          </>,
          host,
        ),
      );
      await act(async () => {});
      expect(host.querySelectorAll('[data-generated-icon]').length).toBe(2);
      expect(img()).toBeNull();
      expect(getFileUrl).not.toHaveBeenCalled();
      await act(async () => {
        for (const [el, cb] of [...watched]) cb([{ target: el, isIntersecting: true } as unknown as IntersectionObserverEntry], {} as IntersectionObserver);
      });
      await act(async () => {});
      expect([...host.querySelectorAll('img')].map((i) => i.getAttribute('src'))).toEqual(['https://svc.test/thumb/t.png', 'https://svc.test/full/k2.png']);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('asks at once for the picture of a card its gallery places in view, and keeps it when told no more', async () => {
    // An observer that never reports: only the gallery's word brings the picture.
    class SilentObserver {
      observe() {}
      unobserve() {}
      disconnect() {}
    }
    vi.stubGlobal('IntersectionObserver', SilentObserver);
    try {
      const work = { id: 'placed', name: 'n', packId: 'uploaded', iconPath: 'k.png', thumbPath: 't.png' };
      const draw = (near: boolean) =>
        act(async () => render(<IconCard icon={work} near={near} selected={false} favorited={false} onClick={() => {}} onToggleFavorite={() => {}} />, host));
      await draw(false);
      expect(img()).toBeNull();
      await draw(true);
      expect(img()?.getAttribute('src')).toBe('https://svc.test/thumb/t.png');
      await draw(false);
      expect(img()?.getAttribute('src')).toBe('https://svc.test/thumb/t.png');
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('own pictures are those of online works and sticker results outside the assets', () => {
    expect(hasOwnPicture({ id: 'a', name: 'a', packId: 'uploaded', iconPath: 'k.png' })).toBe(true);
    expect(hasOwnPicture({ id: 'a', name: 'a', packId: 'uploaded', iconPath: '' })).toBe(false);
    expect(hasOwnPicture({ id: 'a', name: 'a', packId: 'gallery', iconPath: 'k.png' })).toBe(false);
  });
});

describe('generated icon view', () => {
  it('keeps its definitions apart per icon and uses the default colour without colours', () => {
    act(() =>
      render(
        <>
          <GeneratedIconView icon={{ id: 'x', name: 'x', shape: 'star' }} />
          <GeneratedIconView icon={{ id: 'y', name: 'y', colors: { primary: '#111', secondary: '#222', accent: '#333' } }} size={32} />
        </>,
        host,
      ),
    );
    const ids = [...host.querySelectorAll('[id]')].map((e) => e.id);
    expect(ids).toEqual(['grad-x', 'grad-tab-x', 'shadow-x', 'grad-y', 'grad-tab-y', 'shadow-y']);
    expect(host.querySelector('#grad-x stop')!.getAttribute('stop-color')).toBe('#6366f1');
    expect(host.querySelector('#grad-y stop')!.getAttribute('stop-color')).toBe('#111');
    const svgs = host.querySelectorAll('svg');
    expect(svgs[0].children.length).toBe(3); // defs, the folder, the star overlay
    expect(svgs[1].children.length).toBe(2); // no overlay for a plain folder
    expect(svgs[1].getAttribute('width')).toBe('32');
  });
});

describe('ArtworkImage', () => {
  const table: [string, { filePath: string; thumbPath?: string }, string[], string][] = [
    // [name, inputs, images that fail in turn, what shows at the end]
    ['a working thumbnail', { filePath: 'f.png', thumbPath: 't.png' }, [], 'https://svc.test/thumb/t.png'],
    ['a broken thumbnail', { filePath: 'f.png', thumbPath: 't.png' }, ['thumb'], 'https://svc.test/full/f.png'],
    ['both broken', { filePath: 'f.png', thumbPath: 't.png' }, ['thumb', 'full'], 'placeholder'],
    ['no file and no thumbnail', { filePath: '' }, [], 'nothing'],
    ['no file and a broken thumbnail', { filePath: '', thumbPath: 't.png' }, ['thumb'], 'nothing'],
    ['a file that cannot be resolved', { filePath: 'unresolvable' }, [], 'placeholder'],
  ];
  it.each(table)('%s', async (_n, p, failures, expected) => {
    await act(async () => render(<ArtworkImage alt="a" className="c" {...p} />, host));
    for (const _f of failures) await fail(img());
    await act(async () => {});
    if (expected === 'placeholder') {
      expect(img()).toBeNull();
      expect(host.querySelector('[data-artwork-placeholder]')).not.toBeNull();
    } else if (expected === 'nothing') expect(host.innerHTML).toBe('');
    else expect(img()!.getAttribute('src')).toBe(expected);
    if (p.thumbPath && failures.length === 0) expect(getFileUrl).not.toHaveBeenCalled();
  });
});
