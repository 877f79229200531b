// Everything the page shows or sends that is fixed at build time.

import { meter, pageTexts, texts as sharedTexts } from "../../ui/theme.json";

export const pageConfig = {
  name: "Valdrenhof",
  download: {
    /** How many speed samples the meter averages over. */
    speedSamples: meter.speedSamples,
    /** Milliseconds from mounting the page to the start routine. */
    initialDelay: 100,
  },
} as const;

export const commandNames = {
  startDownload: "start_download",
  closeApp: "close_app",
} as const;

export const eventNames = {
  downloadProgress: "download-progress",
  extractProgress: "extract-progress",
  error: "error",
  running: "running",
  done: "done",
  waiting: "waiting",
  /** The kind of trouble behind the "error" that follows it. */
  failure: "failure",
  /** The run waits to try again, or moves to another server. */
  retrying: "retrying",
} as const;

export type EventName = (typeof eventNames)[keyof typeof eventNames];

/**
 * Every visible text of the page: those the native window shows as well, and
 * the page's own (a refused start has no counterpart there). Both windows
 * take them from ui/theme.json.
 */
export const texts = { ...sharedTexts, ...pageTexts } as const;

/** Labels of the developer-console entries. */
export const consoleLabels = {
  startResult: "Результат запуска:",
  startSucceeded: "успешно",
  startRejected: "Ошибка инициализации загрузки:",
  listenFailed: "Failed to setup listeners:",
} as const;

// Stamped by the build (vite.config.ts); the page sets it as data-build on its root.
export const buildStamp: string = typeof __BUILD_STAMP__ === "string" ? __BUILD_STAMP__ : "dev";
