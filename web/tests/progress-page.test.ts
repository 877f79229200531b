import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ProgressPage } from "../src/ui/progress-page";
import { type DisplayCase, displayCases } from "./support/display-cases";
import { FakeBridge } from "./support/fake-bridge";

const START = new Date("2026-03-01T12:00:00Z").getTime();
const MiB = 1024 * 1024;

/** What a person sees, read back from the document. */
interface View {
  /** The frame's classes: the failed layout folds the header. */
  frame: string;
  status: string;
  speed: [valueClass: string, value: string, unit: string];
  badge: string[];
  /** The fill's width, or null while the bar is not shown. */
  bar: string | null;
  banner: string | null;
  /** The sentence above the banner's text, or null while there is none. */
  hint: string | null;
}

function view(): View {
  const q = (selector: string) => document.querySelector(selector);
  const speedValue = q(".speed-indicator > span:first-child")!;
  const fill = q(".download-container .progress-fill") as HTMLElement | null;
  return {
    frame: q("body > div")!.getAttribute("class")!,
    status: q(".status-subtitle")!.textContent!,
    speed: [speedValue.getAttribute("class")!, speedValue.textContent!, q(".speed-unit")!.textContent!],
    badge: [...q(".percentage-badge")!.children].map((c) => `${c.getAttribute("class")}: ${c.textContent}`),
    bar: fill ? fill.style.width : null,
    banner: q(".error-banner") ? q(".error-banner > span")!.textContent : null,
    hint: q(".error-banner .error-hint")?.textContent ?? null,
  };
}

const NEUTRAL: View["speed"] = ["speed-val neutral", "--", "Подготовка"];
const ERRORED: View["speed"] = ["speed-val error", "ERR", "Ошибка"];
const FAILED_BADGE = ["percent-val error: Сбой"];
const FAILED_FRAME = "app-window errored";

const initial: View = {
  frame: "app-window",
  status: "Инициализация...",
  speed: NEUTRAL,
  badge: ["percent-val: 0%"],
  bar: "0%",
  banner: null,
  hint: null,
};
const checking: View = { ...initial, status: "Проверка компонентов..." };
const failed = (status: string, banner: string, hint: string | null = null): View => ({
  frame: FAILED_FRAME,
  status,
  speed: ERRORED,
  badge: FAILED_BADGE,
  bar: null,
  banner,
  hint,
});

const SPEED_CLASSES = { value: "speed-val", neutral: "speed-val neutral", error: "speed-val error" };

/** A shared case's display as the page draws it: failed, the bar gives way to the banner. */
function drawn(shows: DisplayCase["shows"]): View {
  if (shows.error) return failed(shows.status, shows.error, shows.hint || null);
  return {
    frame: "app-window",
    status: shows.status,
    speed: [SPEED_CLASSES[shows.speed[0]], shows.speed[1], shows.speed[2]],
    badge: [`percent-val: ${shows.percent}`, ...(shows.total ? [`total-val: ${shows.total}`] : [])],
    bar: `${shows.bar}%`,
    banner: null,
    hint: null,
  };
}

let bridge: FakeBridge;

async function mount(): Promise<ProgressPage> {
  const page = new ProgressPage();
  page.mount(document.body);
  await vi.advanceTimersByTimeAsync(0);
  return page;
}

/** Mounts the page and lets the start routine run. */
async function started(): Promise<ProgressPage> {
  const page = await mount();
  await vi.advanceTimersByTimeAsync(100);
  return page;
}

async function after(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
}

const download = (downloaded: number, total: number) => bridge.emit("download-progress", { downloaded, total });
const extract = (processed: number, total: number) => bridge.emit("extract-progress", { processed, total });

beforeEach(() => {
  vi.useFakeTimers({ now: START });
  document.head.innerHTML = "";
  document.body.innerHTML = "";
  document.title = "";
  bridge = new FakeBridge().install();
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  delete window.__valdrenhof;
});

describe("display states", () => {
  // The cases the native window's display rules are checked with too; times
  // are after the start routine.
  it.each(displayCases.display.cases.map((c) => [c.name, c] as const))("%s", async (_name, c) => {
    const start = c.start ?? true;
    await (start ? started() : mount());
    let now = 0;
    for (const step of c.steps) {
      await after(step.at - now);
      now = step.at;
      bridge.emit(step.event, step.payload);
    }
    const shows = drawn(c.shows);
    // The table's form names what the native window shows; a failed page
    // has only the one form, so the table must say so too.
    if (c.shows.error) expect(c.shows.speed).toEqual(["error", ...ERRORED.slice(1)]);
    expect(view()).toEqual(shows);
    expect(document.querySelector(".error-banner b")).toBeNull();
    expect(bridge.invoked()).toEqual([...(start ? ["start_download"] : []), ...(c.closes ? ["close_app"] : [])]);
  });

  it.each([
    {
      state: "Checking, while the start is not yet answered",
      drive: async () => {
        bridge.answer("start_download", () => new Promise(() => {}));
        await started();
      },
      expected: checking,
    },
    {
      state: "Start failed",
      drive: async () => {
        bridge.answer("start_download", () => Promise.reject("unknown command start_download"));
        await started();
      },
      expected: failed("Ошибка запуска", "unknown command start_download"),
    },
  ])("$state", async ({ drive, expected }) => {
    await drive();
    expect(view()).toEqual(expected);
  });
});

describe("after a failure", () => {
  it("keeps the error forms while later events still move the status", async () => {
    await started();
    await after(300);
    download(10_000_000, 50_000_000);
    bridge.emit("failure", { kind: "dns", subject: "github.com" });
    bridge.emit("error", "first failure");
    const banner = document.querySelector(".error-banner");
    const dns = "Сервер github.com не найден: проверьте интернет и настройки DNS, затем нажмите «Повторить».";

    await after(300);
    download(30_000_000, 60_000_000);
    expect(view()).toEqual({
      frame: FAILED_FRAME,
      status: "Загрузка Java Runtime...",
      speed: ERRORED,
      badge: FAILED_BADGE,
      bar: null,
      banner: "first failure",
      hint: dns,
    });

    bridge.emit("failure", { kind: "http-status", subject: "503" });
    bridge.emit("error", "second failure");
    extract(10, 40);
    bridge.emit("running", null);
    expect(view()).toEqual({
      frame: FAILED_FRAME,
      status: "Запуск лаунчера...",
      speed: ERRORED,
      badge: FAILED_BADGE,
      bar: null,
      banner: "second failure",
      hint: "Сервер отказал в загрузке (код 503): повторите попытку позже.",
    });
    // The same banner node: its fade-in is not replayed for a new text.
    expect(document.querySelector(".error-banner")).toBe(banner);
    expect(document.querySelectorAll(".error-banner")).toHaveLength(1);
    expect(bridge.invoked()).toEqual(["start_download"]);
  });

  it.each([
    ["an error event", () => bridge.emit("error", ""), "Ошибка"],
    ["a rejected start", null, "Ошибка запуска"],
  ])("still shows the failure forms when %s carries no text", async (_name, fail, text) => {
    if (!fail) bridge.answer("start_download", () => Promise.reject(""));
    await started();
    fail?.();
    expect(view()).toMatchObject({ status: text, speed: ERRORED, badge: FAILED_BADGE, banner: text });
  });
});

describe("retry", () => {
  const retryButton = () => document.querySelector<HTMLButtonElement>(".error-banner .retry-btn")!;
  const pressEnter = (target: EventTarget) =>
    target.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));

  /** A fast run that fails: the meter holds a high speed and the bar is far along. */
  async function failedRun(text = "Connection reset by peer (os error 104)"): Promise<void> {
    await started();
    for (let i = 1; i <= 4; i++) {
      await after(300);
      download(i * 30 * MiB, 200 * MiB);
    }
    bridge.emit("failure", { kind: "timeout", subject: "github.com" });
    bridge.emit("error", text);
  }

  it("takes the keyboard focus when a failure shows", async () => {
    await failedRun();
    expect(document.activeElement).toBe(retryButton());
    expect([retryButton().textContent, retryButton().type]).toEqual(["Повторить", "button"]);
  });

  // A handled Enter is cancelled, or the focused button would act on it again.
  it.each([
    ["a click", () => retryButton().click()],
    ["Enter on the focused button", () => expect(pressEnter(document.activeElement!)).toBe(false)],
    ["Enter after a click into the text took the focus", () => {
      retryButton().blur();
      expect(pressEnter(document.body)).toBe(false);
    }],
  ])("%s starts a new run from the preparing state", async (_name, press) => {
    await failedRun();
    press();
    expect(bridge.invoked()).toEqual(["start_download", "start_download"]);
    expect(view()).toEqual(checking);

    // The new run's first figure is its own: 1 MiB in 300 ms after its first
    // report, as on a first start. Old samples or the old held speed would
    // each give something else.
    download(0, 52_428_800);
    await after(300);
    download(MiB, 52_428_800);
    expect(view()).toMatchObject({ speed: ["speed-val", "8", "Мбит/с"], badge: ["percent-val: 2%", "total-val: 52 МБ"], bar: "2%" });
  });

  it.each([
    ["on the copy button", () => document.querySelector(".copy-btn")!],
    ["on the close button", () => document.querySelector(".close-btn")!],
  ])("leaves Enter %s to that button", async (_name, target) => {
    await failedRun();
    const button = target() as HTMLButtonElement;
    button.focus();
    const event = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
    button.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
    expect(bridge.invoked()).toEqual(["start_download"]);
  });

  it("does nothing on Enter while nothing failed", async () => {
    await started();
    pressEnter(document.body);
    expect(bridge.invoked()).toEqual(["start_download"]);
  });

  it("shows a failure of the new run again, with the focus back on the button", async () => {
    await failedRun();
    retryButton().click();
    await after(300);
    download(MiB, 52_428_800);
    bridge.emit("error", "No space left on device (os error 28)");
    expect(view()).toEqual(failed("Ошибка", "No space left on device (os error 28)"));
    expect(document.activeElement).toBe(retryButton());
  });

  it("shows the refusal when the repeated start is rejected", async () => {
    await failedRun();
    bridge.answer("start_download", () => Promise.reject("unknown command start_download"));
    retryButton().click();
    await after(0);
    expect(view()).toEqual(failed("Ошибка запуска", "unknown command start_download"));
    expect(document.activeElement).toBe(retryButton());
    expect(bridge.invoked()).toEqual(["start_download", "start_download"]);
  });
});

describe("copying a failure", () => {
  const TEXT =
    "Download failed for https://github.com/bell-sw/Liberica/releases/download/25%2B37/bellsoft-jre25+37-linux-amd64.tar.gz: Connection timed out after 30001 milliseconds";
  const copyButton = () => document.querySelector<HTMLButtonElement>(".error-banner .copy-btn")!;
  const label = () => [copyButton().title, copyButton().getAttribute("aria-label")];
  let execCommand: ReturnType<typeof vi.fn>;

  beforeEach(() => {
    // The engine's copy command; the test environment has none.
    execCommand = vi.fn(() => true);
    Object.defineProperty(document, "execCommand", { configurable: true, value: execCommand });
  });

  afterEach(() => {
    delete (document as { execCommand?: unknown }).execCommand;
  });

  async function failed(): Promise<void> {
    await started();
    // The sentence above is the window's own; the text copied is the run's.
    bridge.emit("failure", { kind: "timeout", subject: "github.com" });
    bridge.emit("error", TEXT);
  }

  it("puts the whole text on the clipboard and says so for a moment", async () => {
    const write = vi.spyOn(navigator.clipboard, "writeText").mockResolvedValue();
    await failed();
    expect(label()).toEqual(["Копировать", "Копировать"]);
    copyButton().click();
    await after(0);
    expect(write).toHaveBeenCalledWith(TEXT);
    expect(execCommand).not.toHaveBeenCalled();
    expect(label()).toEqual(["Скопировано", "Скопировано"]);
    await after(1500);
    expect(label()).toEqual(["Копировать", "Копировать"]);
  });

  it("falls back to the copy command on a selected field when the clipboard refuses", async () => {
    vi.spyOn(navigator.clipboard, "writeText").mockRejectedValue(new DOMException("denied", "NotAllowedError"));
    let seen: unknown[] = [];
    execCommand.mockImplementation((command: string) => {
      const field = document.activeElement as HTMLTextAreaElement;
      seen = [command, field.tagName, field.value, field.selectionStart, field.selectionEnd];
      return true;
    });
    await failed();
    copyButton().focus();
    copyButton().click();
    await after(0);
    expect(seen).toEqual(["copy", "TEXTAREA", TEXT, 0, TEXT.length]);
    expect(document.querySelector("textarea")).toBeNull();
    expect(document.activeElement).toBe(copyButton());
    expect(label()).toEqual(["Скопировано", "Скопировано"]);
  });

  it("claims nothing when neither way works", async () => {
    vi.spyOn(navigator.clipboard, "writeText").mockRejectedValue(new DOMException("denied", "NotAllowedError"));
    execCommand.mockReturnValue(false);
    await failed();
    copyButton().click();
    await after(0);
    expect(execCommand).toHaveBeenCalledWith("copy");
    expect(label()).toEqual(["Копировать", "Копировать"]);
    expect(document.querySelector("textarea")).toBeNull();
  });
});

describe("refresh limits", () => {
  it.each([
    // ms after the first event, whether the speed is recomputed, whether the label is
    [150, false, false],
    [200, true, false],
    [201, true, true],
  ])("a second download event %s ms later: speed new %s, label new %s", async (gap, speedNew, labelNew) => {
    await started();
    await after(300);
    download(MiB, 50_000_000);
    const first = view();
    await after(gap);
    download(4 * MiB, 80_000_000);
    const second = view();
    expect(second.badge[0]).toBe("percent-val: 5%");
    expect(second.speed[1] !== first.speed[1]).toBe(speedNew);
    expect(second.badge[1]).toBe(labelNew ? "total-val: 80 МБ" : "total-val: 50 МБ");
  });

  it("refreshes the label on every extraction event", async () => {
    await started();
    extract(1, 10_000_000);
    extract(1, 20_000_000);
    expect(view().badge[1]).toBe("total-val: 20 МБ");
  });
});

describe("window controls", () => {
  const click = (selector: string) => (document.querySelector(selector) as HTMLElement).click();

  it("close button invokes close_app at once, mid-download, and ignores its failure", async () => {
    bridge.answer("close_app", () => Promise.reject("event loop already gone"));
    await started();
    await after(300);
    download(MiB, 52_428_800);
    const before = view();
    click(".close-btn");
    expect(bridge.invoked()).toEqual(["start_download", "close_app"]);
    await after(0);
    expect(view()).toEqual(before);
  });

  it("minimise button asks the shell to minimise the own window", async () => {
    bridge.answerWindow(() => Promise.reject("not granted"));
    await started();
    const before = bridge.calls.length;
    click(".ctrl-btn:not(.close-btn)");
    await after(0);
    expect(bridge.calls.slice(before)).toEqual([{ kind: "window", op: "minimize" }]);
    expect(view().banner).toBeNull();
  });

  it("has the tooltips and icons of both buttons", async () => {
    await mount();
    const buttons = [...document.querySelectorAll(".controls > button")];
    expect(buttons.map((b) => [b.className, b.getAttribute("title"), b.querySelectorAll("line").length])).toEqual([
      ["ctrl-btn", "Свернуть", 1],
      ["ctrl-btn close-btn", "Закрыть", 2],
    ]);
  });
});

describe("icons", () => {
  it("are all drawn with round caps and joins, so the error icon's dot shows", async () => {
    bridge.answer("start_download", () => Promise.reject("refused"));
    await started();
    const icons = [...document.querySelectorAll("svg")];
    // minimise, close, the error mark, copy
    expect(icons).toHaveLength(4);
    for (const icon of icons) {
      expect([icon.getAttribute("stroke-linecap"), icon.getAttribute("stroke-linejoin")]).toEqual(["round", "round"]);
    }
    const dot = [...document.querySelectorAll(".error-icon line")].map((l) => [l.getAttribute("x1"), l.getAttribute("x2")]);
    expect(dot).toContainEqual(["12", "12.01"]);
  });
});

describe("window drag marks", () => {
  it("are on exactly the listed elements, also once the banner is shown", async () => {
    bridge.answer("start_download", () => Promise.reject("refused"));
    await started();
    const marked = [...document.querySelectorAll("[data-window-drag]")].map((e) => e.classList[0]);
    expect(marked).toEqual([
      "app-window",
      "titlebar",
      "content-layout",
      "brand-header",
      "logo-wrapper",
      "app-logo",
      "brand-title",
      "status-subtitle",
      "download-container",
    ]);
    expect(document.querySelector(".download-container [data-window-drag]")).toBeNull();
    expect(document.querySelector(".error-banner")).not.toBeNull();
    expect(document.querySelector("[data-window-drag]")!.getAttribute("data-window-drag")).toBe("");
  });
});

describe("start sequence", () => {
  it("registers one listener at a time and asks for the download only after all are confirmed", async () => {
    bridge.holdListens = true;
    await mount();
    const order = ["download-progress", "extract-progress", "error", "running", "done", "waiting", "failure", "retrying"];
    for (const [i, event] of order.entries()) {
      expect(bridge.pending()).toEqual([event]);
      expect(bridge.listened()).toEqual(order.slice(0, i + 1));
      // Far past the initial delay: still waiting for the shell.
      await after(i === 0 ? 5_000 : 10);
      expect(bridge.invoked()).toEqual([]);
      bridge.confirmNext();
      await after(0);
    }
    expect(bridge.invoked()).toEqual(["start_download"]);
    expect(view().status).toBe("Проверка компонентов...");
  });

  it("waits the initial delay even when the listeners are confirmed at once", async () => {
    await mount();
    await after(99);
    expect(bridge.invoked()).toEqual([]);
    expect(view().status).toBe("Инициализация...");
    await after(1);
    expect(bridge.invoked()).toEqual(["start_download"]);
  });

  it("an error emitted right after the start is shown", async () => {
    bridge.answer("start_download", () => {
      bridge.emit("error", "no network");
      return Promise.resolve(null);
    });
    await started();
    expect(view()).toMatchObject({ status: "Ошибка", banner: "no network" });
  });

  it("stops registering after a refusal, logs it, and still starts", async () => {
    bridge.holdListens = true;
    await mount();
    bridge.confirmNext();
    await after(0);
    bridge.confirmNext();
    await after(0);
    bridge.refuseNext("event name not allowed");
    await after(200);
    expect(bridge.listened()).toEqual(["download-progress", "extract-progress", "error"]);
    expect(console.error).toHaveBeenCalledWith("Failed to setup listeners:", "event name not allowed");
    expect(bridge.invoked()).toEqual(["start_download"]);
    expect(view().banner).toBeNull();
  });

  it.each([
    [null, "успешно"],
    [false, "успешно"],
    [0, "успешно"],
    ["", "успешно"],
    [undefined, "успешно"],
    ["queued", "queued"],
  ])("logs a start answered with %j as %j", async (answer, logged) => {
    bridge.answer("start_download", () => Promise.resolve(answer));
    await started();
    expect(console.info).toHaveBeenCalledWith("Результат запуска:", logged);
  });

  it("logs a rejected start", async () => {
    bridge.answer("start_download", () => Promise.reject("unknown command start_download"));
    await started();
    expect(console.error).toHaveBeenCalledWith("Ошибка инициализации загрузки:", "unknown command start_download");
  });

  it("asks once for the window to be shown, after painting, and without holding up the start", async () => {
    await started();
    await after(100);
    expect(bridge.calls.filter((c) => c.kind === "window")).toEqual([{ kind: "window", op: "show" }]);
  });

  it("starts on time while the fonts are still loading, and shows nothing early", async () => {
    Object.defineProperty(document, "fonts", {
      configurable: true,
      value: { forEach: () => {}, ready: new Promise(() => {}) },
    });
    try {
      await mount();
      await after(100);
      expect(bridge.invoked()).toEqual(["start_download"]);
      await after(5_000);
      expect(bridge.calls.filter((c) => c.kind === "window")).toEqual([]);
    } finally {
      delete (document as { fonts?: unknown }).fonts;
    }
  });

  it("sets the title again and adds the second viewport declaration", async () => {
    await mount();
    expect(document.title).toBe("Valdrenhof");
    const viewports = [...document.head.querySelectorAll('meta[name="viewport"]')].map((m) => m.getAttribute("content"));
    expect(viewports).toEqual(["width=device-width, initial-scale=1.0"]);
  });

  it("starts provisioning once only", async () => {
    await started();
    await after(10_000);
    bridge.emit("error", "x");
    await after(10_000);
    expect(bridge.invoked()).toEqual(["start_download"]);
  });
});
