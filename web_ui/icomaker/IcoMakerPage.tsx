// The ICO maker: pictures to multi-size ICO files in the program's output folder.
import { invoke } from '../bridge';
import { ToolQueuePage, type ToolConfig } from '../tool_queue/ToolQueuePage';

export const ICO_QUEUE_LIMIT = 50;

export const icoMakerConfig: ToolConfig = {
  view: 'ico-maker',
  draftId: 'icon-maker',
  outputKind: 'ICO',
  limit: ICO_QUEUE_LIMIT,
  title: 'ICO 制作',
  badge: `放入即生成 · 单次最多 ${ICO_QUEUE_LIMIT} 张`,
  extensions: ['png', 'jpg', 'jpeg', 'webp', 'bmp', 'gif'],
  refuseText: '只支持图片文件（JPG / PNG / WebP / BMP / GIF）',
  dropDragging: '松开即可生成 ICO',
  dropSupport: '支持 JPG / PNG / WebP / BMP / GIF，可多张一起拖入',
  emptyStem: 'icon',
  outputPath: (folder, stem, suffix) => `${folder}\\${stem}${suffix}.ico`,
  make: (inputPath, outputPath, sizes) => invoke('create_ico', { inputPath, outputPath, sizes }),
  failFallback: '生成失败',
  progressSingle: '生成中…',
  progressSeveral: (i, n) => `生成中 ${i}/${n}`,
  progressRegen: (i, n) => `重新生成 ${i}/${n}`,
  resultHead: '生成结果（正方形裁剪）',
  waitingText: '等待生成…',
  regenLabel: '重新生成',
  regenTitle: '用当前尺寸重新生成全部',
  saveOneLabel: '⬇ 下载 ICO',
  saveDefaultName: 'icon.ico',
  saveFilter: { name: 'ICO 图标', extensions: ['ico'] },
  saveAllNone: '队列里还没有生成完成的文件',
  saveAllDone: (n, folder) => `已保存 ${n} 个 ICO 到：${folder}`,
  batchHint: '添加后自动逐张生成',
  emptyQueue: '多选图片后会自动逐张生成 ICO，结果显示在这里',
  cardBusy: '生成中',
  unsavedTitle: 'ICO 作品还没保存',
  unsavedDesc: (n) => `当前还有 ${n} 张 ICO 未导出，退出后会清空。保存后下次进入「ICO 制作」可以继续。`,
  withSizes: true,
  showsOutput: false,
};

export function IcoMakerPage({ onClose }: { onClose: () => void }) {
  return <ToolQueuePage config={icoMakerConfig} onClose={onClose} />;
}
