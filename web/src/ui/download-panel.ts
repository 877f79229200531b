import { texts } from "../config";
import { h, line, lineIcon, setClass, setText, svg } from "./dom";
import { ProgressBar } from "./progress-bar";

export interface DownloadPanelProps {
  error: string;
  speedMb: string;
  percentage: number;
  totalLabel: string;
  /** The sentence above the failure's text; empty: none. */
  hint?: string;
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

function copyIcon(): SVGElement {
  return lineIcon(13, 24, [
    svg("rect", { x: 9, y: 9, width: 11, height: 11, rx: 2 }),
    svg("path", { d: "M5 15V6a1 1 0 0 1 1-1h9" }),
  ]);
}

function copiedIcon(): SVGElement {
  return lineIcon(13, 24, [svg("polyline", { points: "20 6 9 17 4 12" })]);
}

/** How long the copy button shows that it worked. */
const COPIED_FOR_MS = 1500;

export interface DownloadPanelActions {
  /** The player asked for another attempt after a failure. */
  retry(): void;
  /** Puts a failure text on the clipboard. */
  copy(text: string): Promise<void>;
}

interface Banner {
  element: HTMLDivElement;
  hint: HTMLParagraphElement;
  text: HTMLSpanElement;
  retry: HTMLButtonElement;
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
  private banner: Banner | null = null;

  constructor(private readonly actions: DownloadPanelActions) {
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

    // A failed run has no progress to show: the banner takes the bar's place.
    this.bar.update({ percentage: props.percentage });
    if (props.error) this.bar.element.remove();
    else if (this.bar.element.parentNode !== this.element) this.element.append(this.bar.element);
    this.updateBanner(props.error, props.hint ?? "");
  }

  private updateBanner(error: string, hint: string): void {
    if (!error) {
      this.banner?.element.remove();
      this.banner = null;
      return;
    }
    if (!this.banner) {
      this.banner = this.createBanner();
      this.element.append(this.banner.element);
      // Enter retries at once; the player need not reach for the mouse.
      this.banner.retry.focus({ preventScroll: true });
    }
    setText(this.banner.text, error);
    setText(this.banner.hint, hint);
    // Without a sentence the text has the hint's lines too.
    if (hint) this.banner.text.before(this.banner.hint);
    else this.banner.hint.remove();
  }

  /**
   * Enter retries while a failure shows, also after a click into the text
   * (to select it) took the focus off the retry button. On another button
   * Enter keeps its own meaning.
   */
  onKeydown(event: KeyboardEvent): void {
    if (!this.banner || event.key !== "Enter" || event.repeat || event.isComposing) return;
    if (event.target instanceof HTMLButtonElement && event.target !== this.banner.retry) return;
    // Also keeps the focused retry button from acting on the same key again.
    event.preventDefault();
    this.actions.retry();
  }

  private createBanner(): Banner {
    const hint = h("p", { class: "error-hint" });
    const text = h("span", { class: "error-text" });
    const copy = h("button", { class: "copy-btn", attrs: { type: "button" } }, copyIcon());
    const retry = h("button", { class: "retry-btn", attrs: { type: "button" } }, texts.retry);
    labelCopy(copy, texts.copy);

    let restore: ReturnType<typeof setTimeout> | undefined;
    copy.addEventListener("click", () => {
      // The whole text, as it came: what the banner shows may be scrolled.
      this.actions.copy(text.textContent ?? "").then(
        () => {
          clearTimeout(restore);
          copy.replaceChildren(copiedIcon());
          labelCopy(copy, texts.copied);
          restore = setTimeout(() => {
            copy.replaceChildren(copyIcon());
            labelCopy(copy, texts.copy);
          }, COPIED_FOR_MS);
        },
        // Neither way worked: the button claims nothing.
        () => {},
      );
    });
    retry.addEventListener("click", () => this.actions.retry());

    const element = h(
      "div",
      { class: "error-banner" },
      errorIcon(),
      " ",
      text,
      h("div", { class: "error-actions" }, copy, retry),
    );
    return { element, hint, text, retry };
  }
}

function labelCopy(button: HTMLButtonElement, label: string): void {
  button.title = label;
  button.setAttribute("aria-label", label);
}
