import { texts } from "../config";
import { h, line, lineIcon, setClass, setText, svg } from "./dom";
import { ProgressBar } from "./progress-bar";

export interface DownloadPanelProps {
  error: string;
  speedMb: string;
  percentage: number;
  totalLabel: string;
}

interface SpeedForm {
  valueClass: string;
  value: string;
  unit: string;
}

export function speedForm({ error, speedMb }: DownloadPanelProps): SpeedForm {
  if (error) return { valueClass: "speed-val error", value: texts.errorValue, unit: texts.errorUnit };
  if (speedMb && speedMb !== texts.noSpeed) return { valueClass: "speed-val", value: speedMb, unit: texts.speedUnit };
  return { valueClass: "speed-val neutral", value: texts.noSpeed, unit: texts.preparing };
}

/** The badge's whole-number percentage: an exact half goes up, NaN shows 0. */
export function percentText(percentage: number): string {
  const rounded = Math.round(Number.isNaN(percentage) ? 0 : percentage);
  return `${Object.is(rounded, -0) ? 0 : rounded}%`;
}

function errorIcon(): SVGElement {
  return lineIcon(
    14,
    24,
    [svg("circle", { cx: 12, cy: 12, r: 10 }), line(12, 8, 12, 12), line(12, 16, 12.01, 16)],
    { class: "error-icon" },
  );
}

export class DownloadPanel {
  readonly element: HTMLDivElement;
  private readonly speedValue = h("span");
  private readonly speedUnit = h("span", { class: "speed-unit" });
  private readonly percentValue = h("span");
  private readonly totalValue = h("span", { class: "total-val" });
  private readonly badge = h("div", { class: "percentage-badge" }, this.percentValue);
  private readonly bar = new ProgressBar();
  // Created on the first error and then only patched, so its fade-in runs once.
  private banner: { element: HTMLDivElement; text: HTMLSpanElement } | null = null;

  constructor() {
    this.element = h(
      "div",
      { class: "download-container", drag: true },
      h(
        "div",
        { class: "stats-row" },
        h("div", { class: "speed-indicator" }, this.speedValue, " ", this.speedUnit),
        this.badge,
      ),
      this.bar.element,
    );
  }

  update(props: DownloadPanelProps): void {
    const speed = speedForm(props);
    setClass(this.speedValue, speed.valueClass);
    setText(this.speedValue, speed.value);
    setText(this.speedUnit, speed.unit);

    if (props.error) {
      setClass(this.percentValue, "percent-val error");
      setText(this.percentValue, texts.errorBadge);
      this.totalValue.remove();
    } else {
      setClass(this.percentValue, "percent-val");
      setText(this.percentValue, percentText(props.percentage));
      if (props.totalLabel) {
        setText(this.totalValue, props.totalLabel);
        if (this.totalValue.parentNode !== this.badge) this.badge.append(this.totalValue);
      } else {
        this.totalValue.remove();
      }
    }

    this.bar.update({ percentage: props.percentage, extraClass: props.error ? "errored" : undefined });
    this.updateBanner(props.error);
  }

  private updateBanner(error: string): void {
    if (!error) {
      this.banner?.element.remove();
      this.banner = null;
      return;
    }
    if (!this.banner) {
      const text = h("span");
      const element = h("div", { class: "error-banner" }, errorIcon(), " ", text);
      this.element.append(element);
      this.banner = { element, text };
    }
    setText(this.banner.text, error);
  }
}
