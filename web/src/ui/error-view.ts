import { h } from "./dom";

/** The bare view for any address that is not the page: status and message. */
export function renderErrorView(target: HTMLElement, status: number, message: string): void {
  target.append(h("h1", {}, String(status)), h("p", {}, message));
}
