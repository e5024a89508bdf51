// The background remover: the subject of a picture cut out into a PNG with transparency. The
// program reports its AI model's progress and, when it falls back to the classic method, why.
import { invoke, listen } from '../bridge';
import { ToolQueuePage, type ToolConfig } from '../tool_queue/ToolQueuePage';

export const BG_QUEUE_LIMIT = 20;

interface MattingProgress {
  stage?: string;
  percent?: number;
  text?: string;
}

export const backgroundRemoverConfig: ToolConfig = {
  view: 'background-remover',
  draftId: 'background-remover',
  outputKind: '抠图',
  limit: BG_QUEUE_LIMIT,
  glyph: '✂️',
  title: '图片抠图',
  badge: `AI 自动抠图 · 单次最多 ${BG_QUEUE_LIMIT} 张`,
  extensions: ['png', 'jpg', 'jpeg', 'webp', 'bmp'],
  refuseText: '只支持图片文件（JPG / PNG / WebP / BMP）',
  dropDragging: '松开即可开始抠图',
  dropSupport: '支持 JPG / PNG / WebP / BMP，可多张一起拖入',
  emptyStem: 'image',
  outputPath: (folder, stem, suffix) => `${folder}\\${stem}_透明${suffix}.png`,
  make: (inputPath, outputPath) => invoke('remove_background', { inputPath, outputPath }),
  failFallback: '处理失败',
  progressSingle: '识别中…',
  progressSeveral: (i, n) => `处理中 ${i}/${n}`,
  progressRegen: (i, n) => `重新处理 ${i}/${n}`,
  resultHead: '处理结果',
  waitingText: '等待处理…',
  regenLabel: '重新处理',
  regenTitle: '用当前容差重新处理全部',
  saveOneLabel: '⬇ 下载 PNG',
  saveDefaultName: 'image.png',
  saveFilter: { name: 'PNG 图片', extensions: ['png'] },
  saveAllNone: '队列里还没有处理完成的图',
  saveAllDone: (n, folder) => `已保存 ${n} 张到：${folder}`,
  batchHint: '添加后自动逐张抠图',
  emptyQueue: '多选图片后会自动逐张抠图，结果显示在这里',
  cardBusy: '处理中',
  unsavedTitle: '抠图作品还没保存',
  unsavedDesc: (n) => `当前还有 ${n} 张抠图结果未导出，退出后会清空。保存后下次进入「图片抠图」可以继续。`,
  withSizes: false,
  showsOutput: true,
  listen: async (api) => {
    const stops = await Promise.all([
      listen<MattingProgress>('matting-progress', (e) => {
        const text = e.payload?.text;
        if (typeof text === 'string' && text) api.setProgress(text);
      }),
      listen<unknown>('matting-warn', (e) => {
        if (typeof e.payload === 'string' && e.payload.trim()) api.setBanner({ type: 'err', text: e.payload });
      }),
    ]);
    return () => stops.forEach((s) => s());
  },
};

export function BackgroundRemoverPage({ onClose }: { onClose: () => void }) {
  return <ToolQueuePage config={backgroundRemoverConfig} onClose={onClose} />;
}
