// The sentence above a failure's technical text, from the kind of trouble the
// native side found in it, and the status line while a run waits to retry.
import { texts } from "../config";

const FAILURE_TEXTS: Record<string, string> = {
  offline: texts.failureOffline,
  dns: texts.failureDns,
  unreachable: texts.failureUnreachable,
  timeout: texts.failureTimeout,
  intercepted: texts.failureIntercepted,
  clock: texts.failureClock,
  certificate: texts.failureCertificate,
  "proxy-auth": texts.failureProxyAuth,
  proxy: texts.failureProxy,
  "login-page": texts.failureLoginPage,
  "http-status": texts.failureHttpStatus,
  "disk-full": texts.failureDiskFull,
  "not-writable": texts.failureNotWritable,
  "store-busy": texts.failureStoreBusy,
};

function filled(text: string, name: string, value: string): string {
  return text.split(`{${name}}`).join(value);
}

function textField(payload: unknown, key: string): string {
  if (typeof payload !== "object" || payload === null) return "";
  const value = (payload as Record<string, unknown>)[key];
  return typeof value === "string" ? value : "";
}

/** What the "failure" event's kind and subject stand for: what happened and what the player can do. */
export function failureHint(payload: unknown): string {
  const kind = textField(payload, "kind");
  const subject = textField(payload, "subject");
  const text = Object.hasOwn(FAILURE_TEXTS, kind) ? FAILURE_TEXTS[kind] : texts.failureOther;
  // A sentence about a server or a path that is not known would name none.
  if (subject === "" && text.includes("{subject}")) return texts.failureOther;
  return filled(text, "subject", subject);
}

/** The status while the run waits to try again, or moves to another server. */
export function retryingText(payload: unknown): string {
  const host = textField(payload, "host");
  const nextHost = textField(payload, "nextHost");
  if (nextHost !== "" && nextHost !== host) return texts.switchingServer;
  const delay = Number((payload as { delayMs?: unknown } | null)?.delayMs);
  if (!(delay > 0)) return texts.retrying;
  // Whole seconds, rounded up: "in 0 s" would be a promise already broken.
  return filled(texts.retryingIn, "seconds", String(Math.ceil(Math.min(delay, 1e12) / 1000)));
}
