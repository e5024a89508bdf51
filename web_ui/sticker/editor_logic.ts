// The sticker editor's state rules: the stored draft, dragging on the live canvas, and the
// photo/text hit test.
import type { FaceRect } from './face';

export const STICKER_DRAFT_ID = 'folder-sticker';

export interface StickerDraft {
  selectedPath: string | null;
  selectedTplId: string | null;
  textContent: string;
  textSize: number;
  textColor: string;
  textAnchor: { x: number; y: number };
  textStroke: boolean;
  photoPan: { x: number; y: number };
}

export const DEFAULT_STICKER_STATE: StickerDraft = {
  selectedPath: null,
  selectedTplId: null,
  textContent: '',
  textSize: 44,
  textColor: '#ffffff',
  textAnchor: { x: 0.5, y: 0.86 },
  textStroke: true,
  photoPan: { x: 0, y: 0 },
};

const isPoint = (v: unknown): v is { x: number; y: number } =>
  !!v && typeof v === 'object' && typeof (v as any).x === 'number' && typeof (v as any).y === 'number';

/** Each field of a stored draft that has the expected type replaces the default. */
export function applyDraft(stored: unknown): StickerDraft {
  const s = { ...DEFAULT_STICKER_STATE };
  if (!stored || typeof stored !== 'object') return s;
  const d = stored as Record<string, unknown>;
  if (typeof d.selectedPath === 'string' && d.selectedPath) s.selectedPath = d.selectedPath;
  if (typeof d.selectedTplId === 'string' && d.selectedTplId) s.selectedTplId = d.selectedTplId;
  s.textContent = typeof d.textContent === 'string' ? d.textContent.slice(0, 30) : '';
  if (typeof d.textSize === 'number' && Number.isFinite(d.textSize)) s.textSize = Math.min(120, Math.max(16, d.textSize));
  if (typeof d.textColor === 'string') s.textColor = d.textColor;
  if (isPoint(d.textAnchor)) s.textAnchor = { x: d.textAnchor.x, y: d.textAnchor.y };
  if (typeof d.textStroke === 'boolean') s.textStroke = d.textStroke;
  if (isPoint(d.photoPan)) s.photoPan = { x: d.photoPan.x, y: d.photoPan.y };
  return s;
}

export const hasUnsavedSticker = (selectedPath: string | null, textContent: string) => !!selectedPath || textContent.trim() !== '';

/** True when a press at (px, py) in canvas pixels grabs the text rather than the photo. */
export function hitsText(px: number, py: number, face: FaceRect, anchor: { x: number; y: number }, content: string, size: number): boolean {
  if (content.trim() === '') return false;
  const cx = face.x + face.w * anchor.x;
  const cy = face.y + face.h * anchor.y;
  const halfW = Math.max(28, [...content].length * size * 0.32);
  const halfH = Math.max(24, size * 0.7);
  return Math.abs(px - cx) <= halfW && Math.abs(py - cy) <= halfH;
}

const clamp = (lo: number, hi: number, v: number) => Math.min(hi, Math.max(lo, v));

/** The photo follows the pointer: moving right shows more of its left part. */
export function dragPan(start: { x: number; y: number }, dx: number, dy: number, face: FaceRect) {
  return { x: clamp(-1, 1, start.x - (dx / Math.max(1, face.w)) * 2), y: clamp(-1, 1, start.y - (dy / Math.max(1, face.h)) * 2) };
}

export function dragAnchor(start: { x: number; y: number }, dx: number, dy: number, face: FaceRect) {
  return { x: clamp(0, 1, start.x + dx / Math.max(1, face.w)), y: clamp(0, 1, start.y + dy / Math.max(1, face.h)) };
}

/** A pointer position in canvas pixels from its offset within the shown canvas. */
export function toCanvasPoint(offsetX: number, offsetY: number, shownW: number, shownH: number, edge = 512) {
  return { x: (offsetX / Math.max(1, shownW)) * edge, y: (offsetY / Math.max(1, shownH)) * edge };
}
