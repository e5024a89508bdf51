// A fresh stand-in machine's user gets a few folders and pictures to try the jobs on at once: a
// folder to give an icon, one to lock, pictures for the ICO maker, the background remover and the
// folder sticker. The pictures are drawn here, so the repository holds no picture files.
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { encodePng } from '../service/png.mjs';

const mix = (a, b, t) => a.map((v, i) => Math.round(v + (b[i] - v) * t));

// An evening sky over dark hills, with the sun half set.
function sunset(w = 320, h = 240) {
  return encodePng(w, h, (x, y) => {
    const hill = h * 0.72 + Math.sin(x / 37) * 12 + Math.sin(x / 13) * 4;
    if (y > hill) return [38, 30, 52];
    if (Math.hypot(x - w * 0.62, y - h * 0.68) < 34) return [255, 214, 120];
    return mix([72, 52, 140], [255, 140, 90], y / h);
  });
}

// A flower on a plain light ground: the border colour the classic background removal takes away.
function flower(size = 256) {
  const c = size / 2;
  return encodePng(size, size, (x, y) => {
    const r = Math.hypot(x - c, y - c);
    const petal = size * (0.28 + 0.12 * Math.cos(5 * Math.atan2(y - c, x - c)));
    if (r < size * 0.1) return [250, 200, 40];
    if (r < petal) return mix([236, 72, 153], [249, 168, 212], r / petal);
    if (x > c - 4 && x < c + 4 && y > c) return [34, 139, 60];
    return [244, 246, 248];
  });
}

// A round-cornered badge on a transparent ground, the kind of picture an ICO is made of.
function badge(size = 256) {
  const m = size * 0.1;
  const rad = size * 0.18;
  return encodePng(size, size, (x, y) => {
    const dx = Math.max(m + rad - x, 0, x - (size - m - rad));
    const dy = Math.max(m + rad - y, 0, y - (size - m - rad));
    if (Math.hypot(dx, dy) > rad) return [0, 0, 0, 0];
    if (Math.hypot(x - size / 2, y - size / 2) < size * 0.2) return [255, 255, 255, 255];
    return mix([99, 102, 241], [16, 185, 129], (x + y) / (2 * size)).concat(255);
  });
}

/** Writes the sample folders into `documents` and pictures into `pictures` (host folders), leaving
 * alone what is there already; answers the names it wrote. */
export function addSamples(documents, pictures) {
  const files = {
    [join(documents, '旅行照片', '夕阳.png')]: sunset,
    [join(documents, '旅行照片', '花.png')]: flower,
    [join(documents, '工作资料', '说明.txt')]: () => '右键这个文件夹，可以给它换图标，或者加密它。\r\n',
    [join(documents, '工作资料', '周报', '第一周.txt')]: () => '本周完成：整理资料。\r\n',
    [join(documents, '私人日记', '日记.txt')]: () => '只给自己看的笔记。\r\n',
    [join(pictures, '花.png')]: flower,
    [join(pictures, '徽章.png')]: badge,
    [join(pictures, '夕阳.png')]: sunset,
  };
  const written = [];
  for (const [path, make] of Object.entries(files)) {
    if (existsSync(path)) continue;
    mkdirSync(join(path, '..'), { recursive: true });
    writeFileSync(path, make());
    written.push(path);
  }
  return written;
}
