// What a model download shows: the share done as a whole percent and the sizes received and
// expected. Sizes count in units of 1024 bytes, as the catalogue does (its 1739 MB model is the
// "1.7 GB" of the download buttons).
import { texts } from './texts';

export interface DownloadState {
  running: boolean;
  percent: number;   // 0..100
  received: number;  // bytes so far, 0 before the first progress event
  total: number;     // bytes expected, 0 until known
}

export const idleDownload: DownloadState = { running: false, percent: 0, received: 0, total: 0 };

// The smaller of 100 and received / total × 100 taken to the nearest integer, halves up. A
// total of 0 counts as 1 so that a stray event cannot divide by zero.
export function progressPercent(received: number, total: number): number {
  const share = Math.max(0, received) / Math.max(1, total);
  return Math.min(100, Math.floor(share * 100 + 0.5));
}

// The state after one "model:progress" {received, total}; missing or odd fields count as 0.
export function applyProgress(payload: unknown): DownloadState {
  const fields = (payload ?? {}) as { received?: unknown; total?: unknown };
  const number = (value: unknown) => {
    const n = Number(value ?? 0);  // a BigInt from the JSON reader becomes a number here
    return Number.isFinite(n) && n > 0 ? n : 0;
  };
  const received = number(fields.received);
  const total = number(fields.total);
  return { running: true, percent: progressPercent(received, total), received, total };
}

// 0 B, 1023 B, 1.0 KB, 869.8 MB, 1.7 GB: one decimal from a kilobyte on.
export function formatSize(bytes: number): string {
  let value = Math.max(0, bytes);
  let unit = 0;
  while (value >= 1024 && unit < texts.sizeUnits.length - 1) {
    value /= 1024;
    unit++;
  }
  // Rounding may reach the next unit (1023.96 KB shows as 1.0 MB, not 1024.0 KB).
  if (unit > 0 && Number(value.toFixed(1)) >= 1024 && unit < texts.sizeUnits.length - 1) {
    value /= 1024;
    unit++;
  }
  return unit === 0 ? `${Math.round(value)} ${texts.sizeUnits[0]}` : `${value.toFixed(1)} ${texts.sizeUnits[unit]}`;
}

// "869.8 MB of 1.7 GB", or nothing before the total is known.
export function sizesText(download: DownloadState): string | null {
  return download.total > 0 ? texts.downloadSizes(formatSize(download.received), formatSize(download.total)) : null;
}
