import logoGlowUrl from "../assets/logo-glow.png";
import logoUrl from "../assets/logo.png";
import { commandNames, consoleLabels, eventNames, pageConfig, texts, type EventName } from "../config";
import { SpeedMeter } from "../meter/speed-meter";
import { invoke, listen, minimizeWindow, type EventMessage } from "../shell";
import { copyText } from "./clipboard";
import { DownloadPanel } from "./download-panel";
import { failureHint, retryingText } from "./failure-hint";
import { h, line, lineIcon, setClass, setText } from "./dom";
import { showWhenPainted } from "./first-paint";
import { State } from "./state";

/** The five values everything visible is computed from. */
export interface PageValues {
  statusText: string;
  error: string;
  speedMb: string;
  percentage: number;
  totalLabel: string;
  /** The sentence above the failure's text: what happened, what to do. */
  hint: string;
}

export const initialValues: Readonly<PageValues> = {
  statusText: texts.initializing,
  error: "",
  speedMb: "",
  percentage: 0,
  totalLabel: "",
  hint: "",
};

/** Least time between two refreshes of the size label during a download. */
const TOTAL_LABEL_INTERVAL = 200;

interface ProgressPayload {
  downloaded?: number;
  total?: number;
}

interface ExtractPayload {
  processed?: number;
  total?: number;
}

function ignore(): void {}

/**
 * A failure's text for the banner. The shell rejects with plain texts; anything
 * else is written out as the engine would. An empty text would leave the page
 * in its normal forms while the status line says it failed, so the status
 * itself stands in for the missing reason.
 */
function failureText(reason: unknown, fallback: string): string {
  const text = reason instanceof Error ? reason.message : String(reason ?? "");
  return text === "" ? fallback : text;
}

function minimizeIcon(): SVGElement {
  return lineIcon(12, 16, [line(2, 12, 14, 12)]);
}

function closeIcon(): SVGElement {
  return lineIcon(12, 16, [line(3, 3, 13, 13), line(13, 3, 3, 13)]);
}

export class ProgressPage {
  readonly element: HTMLDivElement;
  private readonly state = new State<PageValues>(initialValues);
  private meter = new SpeedMeter(pageConfig.download.speedSamples);
  private readonly panel = new DownloadPanel({ retry: () => this.retry(), copy: copyText });
  private readonly status = h("p", { class: "status-subtitle", drag: true });
  private readonly logo = h("img", {
    class: "app-logo",
    drag: true,
    // A press on the picture must move the window, not start dragging the image.
    attrs: { src: logoUrl, alt: pageConfig.name, draggable: "false" },
  });
  private lastTotalLabelTime = 0;

  constructor() {
    const minimize = h("button", { class: "ctrl-btn", attrs: { type: "button", title: texts.minimize } }, minimizeIcon());
    const close = h(
      "button",
      { class: "ctrl-btn close-btn", attrs: { type: "button", title: texts.close } },
      closeIcon(),
    );
    minimize.addEventListener("click", () => void minimizeWindow().catch(ignore));
    close.addEventListener("click", () => this.closeApp());

    this.element = h(
      "div",
      { class: "app-window", drag: true },
      h("div", { class: "ambient-glow" }),
      h("div", { class: "titlebar", drag: true }, h("div", { class: "controls" }, minimize, close)),
      h(
        "div",
        { class: "content-layout", drag: true },
        h(
          "div",
          { class: "brand-header", drag: true },
          h("div", { class: "logo-wrapper", drag: true }, this.logo),
          h("h1", { class: "brand-title", drag: true }, pageConfig.name),
          this.status,
        ),
        h("div", { class: "download-section" }, this.panel.element),
      ),
    );

    this.state.subscribe((values) => this.render(values));
    this.render(this.state.value);
  }

  get values(): Readonly<PageValues> {
    return this.state.value;
  }

  /**
   * Shows the page and begins its work. The listeners are registered one
   * after another; the start routine runs after the initial delay but asks for
   * the download only once every registration has settled, so no event of the
   * run can be emitted before the page is listening for it. Showing the
   * window waits for the first complete paint; the start does not.
   */
  mount(target: HTMLElement): void {
    target.append(this.element);
    document.title = pageConfig.name;
    const viewport = document.createElement("meta");
    viewport.name = "viewport";
    viewport.content = "width=device-width, initial-scale=1.0";
    document.head.append(viewport);
    // The glow is a background of the logo's wrapper (the style sheet names
    // the same file); a picture of the same address shares its decoding.
    const glow = new Image();
    glow.src = logoGlowUrl;
    void showWhenPainted([this.logo, glow]);
    // Keys reach the document wherever the focus is; only a shown page acts.
    document.addEventListener("keydown", (event) => {
      if (this.element.isConnected) this.panel.onKeydown(event);
    });

    const listening = this.registerListeners();
    setTimeout(() => void listening.then(() => this.start()), pageConfig.download.initialDelay);
  }

  private async registerListeners(): Promise<void> {
    const handlers: [EventName, (message: EventMessage) => void][] = [
      [eventNames.downloadProgress, (m) => this.onDownloadProgress(m.payload as ProgressPayload | null)],
      [eventNames.extractProgress, (m) => this.onExtractProgress(m.payload as ExtractPayload | null)],
      [eventNames.error, (m) => this.onError(m.payload)],
      [eventNames.running, () => this.onRunning()],
      [eventNames.done, () => this.closeApp()],
      [eventNames.waiting, () => this.state.set({ statusText: texts.waiting })],
      [eventNames.failure, (m) => this.state.set({ hint: failureHint(m.payload) })],
      // The attempt that stopped has no figure worth showing; the next
      // report brings the download's own status back.
      [eventNames.retrying, (m) => this.state.set({ statusText: retryingText(m.payload), speedMb: texts.noSpeed })],
    ];
    try {
      for (const [name, handler] of handlers) await listen(name, handler);
    } catch (reason) {
      console.error(consoleLabels.listenFailed, reason);
    }
  }

  /** `fresh` adds to what the start routine clears, for a repeated start. */
  private async start(fresh: Partial<PageValues> = {}): Promise<void> {
    this.state.set({ statusText: texts.checking, error: "", hint: "", speedMb: "", ...fresh });
    this.meter.reset();
    try {
      const result = await invoke(commandNames.startDownload);
      console.info(consoleLabels.startResult, result || consoleLabels.startSucceeded);
    } catch (reason) {
      console.error(consoleLabels.startRejected, reason);
      this.state.set({
        error: failureText(reason, texts.startFailed),
        speedMb: texts.errorValue,
        statusText: texts.startFailed,
      });
    }
  }

  private onDownloadProgress(payload: ProgressPayload | null): void {
    const now = Date.now();
    const downloaded = Number(payload?.downloaded);
    const total = Number(payload?.total);
    const reading = this.meter.update(downloaded, total);
    const patch: Partial<PageValues> = {
      statusText: texts.downloading,
      speedMb: reading.speed,
      percentage: reading.percentage,
    };
    if (now - this.lastTotalLabelTime > TOTAL_LABEL_INTERVAL) {
      patch.totalLabel = this.meter.formatTotalLabel(total);
      this.lastTotalLabelTime = now;
    }
    this.state.set(patch);
  }

  private onExtractProgress(payload: ExtractPayload | null): void {
    const processed = Number(payload?.processed);
    const total = Number(payload?.total);
    this.state.set({
      statusText: texts.unpacking,
      speedMb: texts.noSpeed,
      percentage: this.meter.percentageCalculation(processed, total),
      totalLabel: this.meter.formatTotalLabel(total),
    });
  }

  private onError(payload: unknown): void {
    this.state.set({
      speedMb: texts.errorValue,
      error: failureText(payload, texts.failed),
      statusText: texts.failed,
    });
  }

  private onRunning(): void {
    this.state.set({ statusText: texts.launching, percentage: 100 });
  }

  /**
   * Starts over after a failure: the failed run has ended (nothing follows its
   * "error") or never began, so a new one begins from zero. A fresh meter, because the old
   * one's held speed would blend into the first figure of the new run.
   */
  private retry(): void {
    this.meter = new SpeedMeter(pageConfig.download.speedSamples);
    this.lastTotalLabelTime = 0;
    void this.start({ percentage: 0, totalLabel: "" });
  }

  private closeApp(): void {
    // The program may end before it can answer, so nothing waits for it.
    void invoke(commandNames.closeApp).catch(ignore);
  }

  private render(values: Readonly<PageValues>): void {
    // The failed layout folds the header into one row to give the banner room.
    setClass(this.element, values.error ? "app-window errored" : "app-window");
    setText(this.status, values.statusText);
    this.panel.update(values);
  }
}
