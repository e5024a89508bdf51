import { useRef } from 'preact/hooks';
import { computeReadout, nextSample, sizeText, type RateSample, type Readout, type VaultProgress } from './progress';

/** The readout of one dialog: keeps its job's rate sample and recomputes on every drawing. */
export function useVaultProgressReadout(busy: boolean, progress: VaultProgress | null, now: () => number = Date.now): Readout {
  const sample = useRef<RateSample | null>(null);
  const t = now();
  sample.current = nextSample(sample.current, busy, progress, t);
  return computeReadout(progress, sample.current, t);
}

/** "done / total · remaining" under the bar. */
export function sizeLine(r: Readout): string {
  let line = `${sizeText(r.shownDone)} / ${sizeText(r.total)}`;
  if (r.remaining) line += ` · ${r.remaining}`;
  return line;
}

export function ProgressBar({ readout, height }: { readout: Readout; height: number }) {
  return (
    <div class="vault-bar" style={{ height: `${height}px` }}>
      <div class="vault-bar-fill" data-testid="vault-bar-fill" style={{ width: `${readout.barWidth}%` }} />
    </div>
  );
}
