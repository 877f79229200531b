// Everything the page shows or sends that is fixed at build time.

export const pageConfig = {
  name: "Valdrenhof",
  download: {
    /** How many speed samples the meter averages over. */
    speedSamples: 30,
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
} as const;

export type EventName = (typeof eventNames)[keyof typeof eventNames];

/** Every visible text of the page. */
export const texts = {
  initializing: "Инициализация...",
  checking: "Проверка компонентов...",
  downloading: "Загрузка Java Runtime...",
  unpacking: "Распаковка компонентов...",
  launching: "Запуск лаунчера...",
  failed: "Ошибка",
  startFailed: "Ошибка запуска",
  minimize: "Свернуть",
  close: "Закрыть",
  speedUnit: "MB/s",
  preparing: "Подготовка",
  errorValue: "ERR",
  errorUnit: "Ошибка",
  errorBadge: "Сбой",
  noSpeed: "--",
  retry: "Повторить",
  copy: "Копировать",
  copied: "Скопировано",
} as const;

/** Labels of the developer-console entries. */
export const consoleLabels = {
  startResult: "Результат запуска:",
  startSucceeded: "успешно",
  startRejected: "Ошибка инициализации загрузки:",
  listenFailed: "Failed to setup listeners:",
} as const;

// Stamped by the build (vite.config.ts); the page sets it as data-build on its root.
export const buildStamp: string = typeof __BUILD_STAMP__ === "string" ? __BUILD_STAMP__ : "dev";
