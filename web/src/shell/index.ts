// Typed access to the object the native shell injects before any page script
// runs (docs/bridge.md). Nothing else on the page touches `window.__valdrenhof`.

/** What a listener receives for each delivered event. */
export interface EventMessage<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type WindowOperation = "minimize" | "start_dragging" | "show";

/** The injected object's shape. Every member answers with a promise. */
export interface ShellBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (message: EventMessage) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
  window(op: WindowOperation): Promise<void>;
}

declare global {
  interface Window {
    __valdrenhof?: ShellBridge;
  }
}

/**
 * The attribute that makes an element a window-drag area. The shell's own
 * script reacts only to presses that land on a marked element itself, so it
 * has to be put on every element that should move the window.
 */
export const DRAG_ATTRIBUTE = "data-window-drag";

export function markDraggable(element: Element): void {
  element.setAttribute(DRAG_ATTRIBUTE, "");
}

// Outside the application's window (a plain browser) there is no bridge; the
// page then fails the way a refusing shell would instead of throwing. Each call
// reaches the bridge synchronously, so a click acts before the next event.
const UNAVAILABLE = "the native shell is not available";

function withBridge<T>(use: (shell: ShellBridge) => Promise<T>): Promise<T> {
  const shell = typeof window === "undefined" ? undefined : window.__valdrenhof;
  if (!shell) return Promise.reject(UNAVAILABLE);
  try {
    return use(shell);
  } catch (reason) {
    return Promise.reject(reason);
  }
}

export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return withBridge((shell) => shell.invoke(command, args) as Promise<T>);
}

/** Resolves with the listener's id once the native side has recorded it. */
export function listen<T = unknown>(event: string, handler: (message: EventMessage<T>) => void): Promise<number> {
  return withBridge((shell) => shell.listen(event, handler as (message: EventMessage) => void));
}

export function unlisten(event: string, id: number): Promise<void> {
  return withBridge((shell) => shell.unlisten(event, id));
}

/** Minimises the window that shows this page. */
export function minimizeWindow(): Promise<void> {
  return withBridge((shell) => shell.window("minimize"));
}

/**
 * Asks the native side to make the window visible. The window stays hidden
 * until the page has painted itself once, so the player never sees it fill
 * in; showing it again does nothing.
 */
export function showWindow(): Promise<void> {
  return withBridge((shell) => shell.window("show"));
}
