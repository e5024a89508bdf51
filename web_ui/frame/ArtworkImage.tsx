// A creator's work from the web service: the thumbnail first, the full image only when there
// is no working thumbnail, and a placeholder while loading or when nothing can be shown.
import { useEffect, useState } from 'preact/hooks';
import { PlaceholderGlyph } from './glyphs';
import { getFileUrl, thumbUrl } from './services';

export interface ArtworkImageProps {
  filePath: string;
  thumbPath?: string;
  alt: string;
  className?: string;
}

export function ArtworkImage({ filePath, thumbPath, alt, className }: ArtworkImageProps) {
  const thumb = thumbUrl(thumbPath);
  const [thumbFailed, setThumbFailed] = useState(false);
  const [url, setUrl] = useState('');
  const [failed, setFailed] = useState(false);

  useEffect(() => setThumbFailed(false), [thumbPath]);

  const showThumb = !!thumb && !thumbFailed;
  const needFull = !showThumb;

  useEffect(() => {
    setUrl('');
    setFailed(false);
    if (!needFull || !filePath) return;
    let live = true;
    getFileUrl(filePath).then(
      (u) => live && setUrl(u || ''),
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, [filePath, needFull]);

  const src = showThumb ? thumb : !failed ? url : '';
  if (src) {
    return (
      <img
        src={src}
        alt={alt}
        class={className}
        loading="lazy"
        decoding="async"
        draggable={false}
        style={{ objectFit: 'contain', maxWidth: '100%', maxHeight: '100%' }}
        onContextMenu={(e) => e.preventDefault()}
        onError={() => (showThumb ? setThumbFailed(true) : setFailed(true))}
      />
    );
  }
  if (!filePath) return null;
  return (
    <div class={`artwork-placeholder ${className ?? ''}`} data-artwork-placeholder="true">
      <PlaceholderGlyph size={40} />
    </div>
  );
}
