// The snooze presets, from a moment in local time.
export const SNOOZE_PRESETS = ['hour', 'tomorrow', 'next_week', 'month'] as const;
export type SnoozePreset = typeof SNOOZE_PRESETS[number];

export function snoozeUntil(preset: SnoozePreset, now: Date): Date {
  if (preset === 'hour') return new Date(now.getTime() + 3600_000);
  const at8 = (y: number, m: number, d: number) => new Date(y, m, d, 8, 0, 0, 0);
  const y = now.getFullYear();
  const m = now.getMonth();
  const d = now.getDate();
  if (preset === 'tomorrow') return at8(y, m, d + 1);
  if (preset === 'next_week') return at8(y, m, d + ((8 - now.getDay()) % 7 || 7));
  // The same day next month, or that month's last day when it is shorter.
  const last = new Date(y, m + 2, 0).getDate();
  return at8(y, m + 1, Math.min(d, last));
}
