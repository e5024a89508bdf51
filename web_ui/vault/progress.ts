// Turns the latest "vault-progress" report of a job into a percentage, a bar, size texts and an
// estimate of the time left. One rate sample per job: the first report with bytes done.

export interface VaultProgress {
  done: number;
  kind: string;
  phase: string;
  total: number;
}

export interface RateSample {
  time: number;
  done: number;
}

export interface Readout {
  total: number;
  shownDone: number;
  percent: number;
  /** Filled part of the bar in percent: a small stub while the total is not yet known. */
  barWidth: number;
  percentLabel: string;
  remaining: string;
}

const GIB = 1024 ** 3;
const MIB = 1024 ** 2;
const KIB = 1024;

/** Size text: GB with one decimal from 1 GiB on, whole MB from 1 MiB on, else whole KB rounded up
 * as Explorer counts them (a small folder reads "3 KB / 3 KB", never "0 MB / 0 MB"). */
export function sizeText(bytes: number): string {
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(1)} GB`;
  if (bytes >= MIB) return `${Math.round(bytes / MIB)} MB`;
  return `${Math.ceil(Math.max(bytes, 0) / KIB)} KB`;
}

/** The sample after a change of busy or progress. */
export function nextSample(sample: RateSample | null, busy: boolean, progress: VaultProgress | null, now: number): RateSample | null {
  if (!busy) return null;
  if (sample) return sample;
  if (progress && progress.total > 0 && progress.done > 0) return { time: now, done: progress.done };
  return null;
}

export function remainingText(leftSeconds: number): string {
  if (leftSeconds >= 60) return `预计还需约 ${Math.ceil(leftSeconds / 60)} 分钟`;
  return `预计还需约 ${Math.ceil(leftSeconds)} 秒`;
}

export function computeReadout(progress: VaultProgress | null, sample: RateSample | null, now: number): Readout {
  const total = progress && progress.total > 0 ? progress.total : 0;
  const shownDone = total > 0 ? Math.min(Math.max(progress?.done ?? 0, 0), total) : 0;
  const percent = total > 0 ? Math.min(100, Math.round((shownDone * 100) / total)) : 0;
  let remaining = '';
  if (total > 0 && shownDone > 0 && sample) {
    const elapsed = Math.max((now - sample.time) / 1000, 0.001);
    const rate = (shownDone - sample.done) / elapsed;
    if (rate > 0) remaining = remainingText((total - shownDone) / rate);
  }
  return {
    total,
    shownDone,
    percent,
    barWidth: total > 0 ? percent : 3,
    percentLabel: total > 0 ? `${percent}%` : '计算中',
    remaining,
  };
}
