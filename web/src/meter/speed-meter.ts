// Turns "bytes so far of total" reports into the figures the page shows: a
// smoothed speed text, a percentage and a size label. Pure arithmetic over the
// wall clock; it does nothing between calls.

import { texts } from "../config";

export interface MeterReading {
  speed: string;
  percentage: number;
}

export type Clock = () => number;

const BITS_PER_BYTE = 8;
const MEBI = 1024 * 1024;
const RECENT_WEIGHT = 0.3;
const HELD_WEIGHT = 0.7;
/**
 * A size label changes to the next unit where the smaller one would show 1000
 * or more: 999,499 bytes are 999 КБ, 999,500 are 1 МБ.
 */
const KILO_FROM = 999.5;

/**
 * Decimals the shown speed keeps: a crawl below 0.1 Mbit/s would read as a
 * stopped download with one, so it gets a second.
 */
function speedDigits(speed: number): number {
  return Math.abs(speed) < 0.1 ? 2 : 1;
}

/**
 * Rounds to `digits` decimals on the exact binary value, ties away from zero.
 * `toFixed` compares against the stored double rather than a scaled copy, so
 * 0.15 (stored just below .15) stays 0.1 where Math.round(x * 10) would give
 * 0.2, and a true tie such as 0.25 goes to 0.3 (and -0.25 to -0.3).
 */
function roundHalfAwayFromZero(value: number, digits: number): number {
  return Number(value.toFixed(digits));
}

/** Writes a number without a sign on zero: -0 reads as "0". */
function plain(value: number): string {
  return Object.is(value, -0) ? "0" : String(value);
}

export class SpeedMeter {
  /** Least spacing of speed recomputations, in milliseconds. */
  readonly updateInterval = 200;

  private lastProgress = 0;
  private lastTimestamp: number;
  private speedSamples: number[] = [];
  private lastDisplayedSpeed = 0;
  private lastUpdateTime = 0;
  /** Whether the next report is the first of a run. */
  private awaitingFirst = true;

  constructor(
    private readonly maxSamples: number,
    private readonly now: Clock = Date.now,
  ) {
    this.lastTimestamp = now();
  }

  update(downloaded: number, total: number): MeterReading {
    const now = this.now();
    const percentage = this.percentageCalculation(downloaded, total);

    // A run measures from its own first report: a download continued from
    // bytes already on disk starts its count there, and those bytes must not
    // read as arriving in the first interval.
    if (this.awaitingFirst) {
      this.awaitingFirst = false;
      this.lastProgress = downloaded;
      this.lastTimestamp = now;
      this.lastUpdateTime = now;
      return { speed: this.formatSpeed(this.lastDisplayedSpeed), percentage };
    }

    // Reports can come far more often than a reader can follow the figure.
    if (now - this.lastUpdateTime < this.updateInterval) {
      return { speed: this.formatSpeed(this.lastDisplayedSpeed), percentage };
    }

    const elapsed = now - this.lastTimestamp;
    if (elapsed > 0) {
      const sample = ((downloaded - this.lastProgress) / (elapsed / 1000)) * BITS_PER_BYTE / MEBI;
      this.speedSamples.push(sample);
      if (this.speedSamples.length > this.maxSamples) this.speedSamples.shift();
      let sum = 0;
      for (const s of this.speedSamples) sum += s;
      const average = sum / this.speedSamples.length;
      const blended = this.lastDisplayedSpeed * HELD_WEIGHT + average * RECENT_WEIGHT;
      this.lastDisplayedSpeed = roundHalfAwayFromZero(blended, speedDigits(blended));
    }

    this.lastProgress = downloaded;
    this.lastTimestamp = now;
    this.lastUpdateTime = now;
    return { speed: this.formatSpeed(this.lastDisplayedSpeed), percentage };
  }

  /**
   * Starts a fresh sample window. The displayed speed is kept; the first
   * report after a reset sets where counting starts, and the samples after
   * it blend from whatever was shown before.
   */
  reset(): void {
    this.lastProgress = 0;
    this.lastTimestamp = this.now();
    this.speedSamples = [];
    this.awaitingFirst = true;
  }

  formatSpeed(speed: number): string {
    // Above 100 the tenth is noise; Math.round takes an exact half upward.
    if (speed > 100) return String(Math.round(speed));
    return plain(speed);
  }

  formatTotalLabel(totalBytes: number): string {
    if (totalBytes < KILO_FROM * 1000) return `${plain(roundHalfAwayFromZero(totalBytes / 1000, 0))} ${texts.kilobytes}`;
    if (totalBytes >= KILO_FROM * 1000 * 1000) {
      return `${plain(roundHalfAwayFromZero(totalBytes / 1000 / 1000 / 1000, 1))} ${texts.gigabytes}`;
    }
    return `${plain(roundHalfAwayFromZero(totalBytes / 1000 / 1000, 0))} ${texts.megabytes}`;
  }

  percentageCalculation(done: number, total: number): number {
    if (!(total > 0)) return 0;
    return Math.min((done / total) * 100, 100);
  }
}
