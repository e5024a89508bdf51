// The stand-in's starting data, made in code: accounts, works in several style groups, sticker
// bases and presets, each with the files they name.
import { makePng } from './png.mjs';

const PALETTE = [
  [234, 88, 12], [37, 99, 235], [22, 163, 74], [219, 39, 119],
  [124, 58, 237], [202, 138, 4], [8, 145, 178], [71, 85, 105],
];
export const STYLE_GROUPS = ['免费图标', '简约线条', '马卡龙', '国潮', '像素风'];
const COLOR_GROUPS = ['orange', 'blue', 'green', 'pink', 'purple', 'yellow', 'cyan', 'gray'];
export const WORK_COUNT = 460;

/** Accounts made at start; the passwords are settings of the run (see main.mjs). */
export function seedAccounts({ adminPassword, userPassword }) {
  return [
    { username: 'admin', password: adminPassword, email: 'admin@brindlecove.example', role: 'admin' },
    { username: 'demo', password: userPassword, email: 'demo@brindlecove.example', role: 'free' },
  ];
}

/** Files, works, collections, sticker bases and presets. `addFile(key, bytes, type, extra)`. */
export function seedContent(addFile, adminId) {
  const pictures = PALETTE.map((c) => makePng(64, c));
  const thumbs = PALETTE.map((c) => makePng(32, c));
  const works = [];
  const day = 24 * 3600 * 1000;
  const start = Date.UTC(2026, 0, 1);
  for (let i = 1; i <= WORK_COUNT; i++) {
    const id = String(i);
    const p = i % PALETTE.length;
    const shape = i % 10 === 0 ? 'cursor' : 'folder';
    // Every seventh work has no files: the page draws those itself.
    const withFiles = i % 7 !== 0;
    const filePaths = [];
    if (withFiles) {
      const key = `work-${id}.png`;
      addFile(key, pictures[p], 'image/png', { owner: adminId });
      filePaths.push(key);
    }
    addFile(`thumb-${id}.png`, thumbs[p], 'image/png', { owner: adminId, thumb: true });
    const style = STYLE_GROUPS[i % STYLE_GROUPS.length];
    works.push({
      id,
      title: `${style} ${shape === 'cursor' ? '指针' : '图标'} ${i}`,
      filePaths,
      thumbPath: `/api/thumbs/thumb-${id}.png`,
      iconShape: shape,
      style: i % 2 ? 'flat' : 'gradient',
      customStyleName: style,
      colorGroup: COLOR_GROUPS[p],
      tags: [style, COLOR_GROUPS[p]],
      colors: { primary: rgb(PALETTE[p]), secondary: '#ffffff', accent: '#111827' },
      downloadCount: (i * 37) % 1000,
      favoriteCount: (i * 13) % 300,
      createdAt: new Date(start + i * day / 4).toISOString(),
      author_id: adminId,
      collection_id: null,
      group_order: i,
      deleted_at: null,
    });
  }
  const collections = STYLE_GROUPS.map((name, i) => ({
    id: String(i + 1),
    name,
    description: `${name}合集`,
    owner_id: adminId,
    order: i,
    createdAt: new Date(start).toISOString(),
  }));
  const bases = ['圆角底板', '云朵底板', '徽章底板'].map((name, i) => {
    const fileKey = `base-${i + 1}.png`;
    addFile(fileKey, makePng(128, PALETTE[i]), 'image/png', { owner: adminId });
    return { id: String(i + 1), fileKey, name, style: 'default', color: rgb(PALETTE[i]), isDefault: i === 0 };
  });
  const presets = ['星星贴纸', '爱心贴纸'].map((name, i) => {
    const fileKey = `preset-${i + 1}.png`;
    addFile(fileKey, makePng(96, PALETTE[i + 3]), 'image/png', { owner: adminId });
    return { id: String(i + 1), name, author: 'Brindlecove', source: 'builtin', fileKey };
  });
  // A file only its owner may read (the page drops its cached copy on 403).
  addFile('private-1.png', pictures[0], 'image/png', { owner: adminId, private: true });
  return { works, collections, bases, presets };
}

function rgb([r, g, b]) {
  return '#' + [r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('');
}
