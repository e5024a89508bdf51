// A poster of the selected icon for social platforms: drawn on a canvas, saved or copied.
import { useEffect, useRef, useState } from 'preact/hooks';
import { failureText, invoke } from '../bridge';
import { bindEscapeKey, ESC_DIALOG, ESC_OVERLAY_ATTR } from '../frame/escape';
import { GeneratedIconView } from '../frame/IconCard';
import { getFileUrl, thumbUrl } from '../service/client';
import type { IconRecord } from './icon_ops';

export const posterFormats = [
  { key: 'dy-portrait', label: '抖音竖屏', w: 1080, h: 1920 },
  { key: 'dy-landscape', label: '抖音横屏', w: 1920, h: 1080 },
  { key: 'xhs-portrait', label: '小红书竖屏', w: 1080, h: 1440 },
  { key: 'xhs-landscape', label: '小红书横屏', w: 1440, h: 1080 },
] as const;
export const DEFAULT_FORMAT = 'xhs-portrait';
export const PRODUCT_ADDRESS = 'brindlecove.example';
const FONT = '"Microsoft YaHei", "PingFang SC", "Hiragino Sans GB", sans-serif';

export function posterFormat(key: string) {
  return posterFormats.find((f) => f.key === key) ?? posterFormats.find((f) => f.key === DEFAULT_FORMAT)!;
}

export function posterFileName(name: string | undefined, label: string): string {
  return `Brindlecove-${(name || '分享图').replace(/[\\/:*?"<>|]/g, '')}-${label}.png`;
}

/** The title's font size: shrunk in 4 px steps while too wide and above 40. */
export function fitTitleSize(start: number, maxWidth: number, widthAt: (size: number) => number): number {
  let size = Math.round(start);
  while (widthAt(size) > maxWidth && size > 40) size -= 4;
  return size;
}

function font(weight: number, size: number): string {
  return `${weight} ${Math.round(size)}px ${FONT}`;
}

export function drawSharePoster(c: HTMLCanvasElement, img: HTMLImageElement, icon: IconRecord, W: number, H: number): void {
  const ctx = c.getContext('2d')!;
  const m = Math.min(W, H);
  const land = W > H;
  const title = icon.name || '文件夹新皮肤';
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  const g = ctx.createLinearGradient(0, 0, W, H);
  g.addColorStop(0, '#FFFCF6');
  g.addColorStop(1, '#F3EDE1');
  ctx.fillStyle = g;
  ctx.fillRect(0, 0, W, H);
  const disc = (x: number, y: number, r: number, col: string) => {
    ctx.beginPath();
    ctx.arc(x, y, r, 0, Math.PI * 2);
    ctx.fillStyle = col;
    ctx.fill();
  };
  disc(0.08 * W, 0.1 * H, 0.24 * m, 'rgba(99, 102, 241, 0.06)');
  disc(0.94 * W, 0.9 * H, 0.28 * m, 'rgba(255, 183, 197, 0.16)');
  const text = (t: string, x: number, y: number, col: string, weight: number, size: number) => {
    ctx.fillStyle = col;
    ctx.font = font(weight, size);
    ctx.fillText(t, x, y);
  };
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  text('B R I N D L E C O V E', W / 2, 0.07 * H, '#B9AF9C', 600, 0.028 * m);
  const fit = (side: number, cx: number, cy: number) => {
    const w = img.naturalWidth || side;
    const h = img.naturalHeight || side;
    const k = Math.min(side / w, side / h);
    ctx.drawImage(img, cx - (w * k) / 2, cy - (h * k) / 2, w * k, h * k);
  };
  const widthAt = (size: number) => {
    ctx.font = font(700, size);
    return ctx.measureText(title).width;
  };
  const rule = (x1: number, x2: number, y: number) => {
    ctx.strokeStyle = 'rgba(0, 0, 0, 0.08)';
    ctx.lineWidth = 2;
    ctx.beginPath();
    ctx.moveTo(x1, y);
    ctx.lineTo(x2, y);
    ctx.stroke();
  };
  if (land) {
    fit(Math.min(0.55 * H, 0.34 * W), 0.27 * W, 0.54 * H);
    ctx.textAlign = 'left';
    const x = 0.5 * W;
    text(title, x, 0.42 * H, '#2A2622', 700, fitTitleSize(0.062 * W, 0.42 * W, widthAt));
    text('给文件夹换上新皮肤', x, 0.52 * H, '#8C8477', 400, 0.03 * W);
    rule(0.5 * W, 0.92 * W, 0.62 * H);
    text(PRODUCT_ADDRESS, x, 0.7 * H, '#A79E8D', 500, 0.024 * W);
    text('免费给 Windows 文件夹换皮肤', x, 0.77 * H, '#C4BAA6', 400, 0.021 * W);
  } else {
    fit(Math.min(0.65 * W, 0.49 * H), W / 2, 0.403 * H);
    text(title, W / 2, 0.724 * H, '#2A2622', 700, fitTitleSize(0.072 * W, 0.815 * W, widthAt));
    text('给文件夹换上新皮肤', W / 2, 0.772 * H, '#8C8477', 400, 0.035 * W);
    rule(0.296 * W, 0.704 * W, 0.861 * H);
    text(PRODUCT_ADDRESS, W / 2, 0.9 * H, '#A79E8D', 500, 0.028 * W);
    text('免费给 Windows 文件夹换皮肤', W / 2, 0.932 * H, '#C4BAA6', 400, 0.024 * W);
  }
}

function loadImg(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('图片加载失败'));
    img.src = src;
  });
}

async function asDataUrl(url: string): Promise<string> {
  if (!url) return '';
  if (url.startsWith('data:')) return url;
  try {
    const res = await fetch(url);
    if (!res.ok) return '';
    const blob = await res.blob();
    return await new Promise<string>((resolve) => {
      const r = new FileReader();
      r.onload = () => resolve(String(r.result ?? ''));
      r.onerror = () => resolve('');
      r.readAsDataURL(blob);
    });
  } catch {
    return '';
  }
}

function hasOwnPicture(icon: IconRecord): boolean {
  const p = icon.iconPath ?? '';
  return !!p && !p.startsWith('/assets/') && !p.startsWith('icons/');
}

async function loadPosterIconImage(icon: IconRecord, svgHost: Element | null): Promise<HTMLImageElement> {
  if (hasOwnPicture(icon)) {
    const refs: [string, boolean][] = [];
    if (icon.iconPath) refs.push([icon.iconPath, false]);
    if (icon.thumbPath) refs.push([icon.thumbPath, true]);
    for (const [ref, isThumb] of refs) {
      try {
        const url = isThumb ? thumbUrl(ref) || (await getFileUrl(ref)) : await getFileUrl(ref);
        const data = await asDataUrl(url);
        if (data) return await loadImg(data);
      } catch {
        // next
      }
    }
  }
  const svg = svgHost?.querySelector('svg');
  if (!svg) throw new Error('缺少图标 SVG');
  const text = new XMLSerializer().serializeToString(svg);
  return loadImg('data:image/svg+xml;charset=utf-8,' + encodeURIComponent(text));
}

export function SharePosterDialog({ icon, onClose }: { icon: IconRecord; onClose: () => void }) {
  const [formatKey, setFormatKey] = useState<string>(DEFAULT_FORMAT);
  const [ready, setReady] = useState(false);
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState('');
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const svgHost = useRef<HTMLDivElement>(null);
  const seq = useRef(0);
  const fmt = posterFormat(formatKey);
  bindEscapeKey(onClose, { priority: ESC_DIALOG });

  useEffect(() => {
    const mine = ++seq.current;
    setReady(false);
    setMessage('');
    const c = canvasRef.current;
    if (!c) return;
    c.width = fmt.w;
    c.height = fmt.h;
    loadPosterIconImage(icon, svgHost.current).then(
      (img) => {
        if (mine !== seq.current) return;
        drawSharePoster(c, img, icon, fmt.w, fmt.h);
        setReady(true);
      },
      () => {
        if (mine === seq.current) setMessage('预览生成失败，请重试');
      },
    );
  }, [icon, formatKey]);

  const save = async () => {
    const c = canvasRef.current;
    if (!c || !ready || saving) return;
    setSaving(true);
    setMessage('');
    try {
      const saved = await invoke<string | null>('save_share_image', {
        fileName: posterFileName(icon.name, fmt.label),
        base64Data: c.toDataURL('image/png'),
      });
      if (saved) setMessage('已保存，分享时记得带上 #Brindlecove');
    } catch (e) {
      setMessage('保存失败：' + failureText(e, '未知错误'));
    } finally {
      setSaving(false);
    }
  };

  const copy = async () => {
    const c = canvasRef.current;
    if (!c || !ready) return;
    try {
      const blob = await new Promise<Blob>((resolve, reject) =>
        c.toBlob((b) => (b ? resolve(b) : reject(new Error('导出失败'))), 'image/png'),
      );
      await navigator.clipboard.write([new ClipboardItem({ 'image/png': blob })]);
      setMessage('已复制到剪贴板，可直接粘贴发送');
    } catch {
      setMessage('复制失败，请改用「保存图片」');
    }
  };

  return (
    <div class="poster-veil" {...{ [ESC_OVERLAY_ATTR]: 'true' }} data-dialog="share-poster" onClick={onClose}>
      <div class="poster-card" onClick={(e) => e.stopPropagation()}>
        <div class="poster-head">
          <h3 class="poster-title">分享图预览</h3>
          <button type="button" class="poster-close" onClick={onClose}>
            关闭
          </button>
        </div>
        <div class="poster-formats">
          {posterFormats.map((f) => (
            <button
              type="button"
              key={f.key}
              class={`poster-format${f.key === fmt.key ? ' is-active' : ''}`}
              data-format={f.key}
              onClick={() => setFormatKey(f.key)}
            >
              <span>{f.label}</span>
              <span class="poster-format-size">
                {f.w}×{f.h}
              </span>
            </button>
          ))}
        </div>
        <canvas ref={canvasRef} class="poster-canvas" data-ready={ready ? 'true' : 'false'} />
        <div class="poster-actions">
          <button type="button" class="poster-save" data-action="save-poster" disabled={!ready || saving} onClick={save}>
            {saving ? '保存中…' : '保存图片'}
          </button>
          <button type="button" class="poster-copy" disabled={!ready} onClick={copy}>
            复制
          </button>
        </div>
        {message && <p class="poster-message">{message}</p>}
        <div class="poster-svg-host" ref={svgHost} aria-hidden="true">
          <GeneratedIconView icon={icon} size={700} />
        </div>
      </div>
    </div>
  );
}
