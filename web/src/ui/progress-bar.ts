import { h } from "./dom";

export interface ProgressBarProps {
  percentage: number;
}

/**
 * The fill's width in percent of the track: limited to 0..100 but never
 * rounded, so slow progress still moves the bar. A value that is not a number
 * draws an empty bar rather than leaving a stale width behind.
 */
export function barWidth(percentage: number): number {
  if (Number.isNaN(percentage)) return 0;
  return Math.min(100, Math.max(0, percentage));
}

export class ProgressBar {
  readonly element: HTMLDivElement;
  private readonly fill: HTMLDivElement;

  constructor() {
    this.fill = h("div", { class: "progress-fill" }, h("div", { class: "shimmer" }));
    this.element = h("div", { class: "progress-track" }, this.fill);
  }

  update({ percentage }: ProgressBarProps): void {
    const width = `${barWidth(percentage)}%`;
    if (this.fill.style.width !== width) this.fill.style.width = width;
  }
}
