// The few element builders the views need. Views build their tree once and
// then patch single nodes, so a node that is already shown keeps its identity:
// the banner's fade-in plays once and the bar's width change can animate.

import { markDraggable } from "../shell";

type Child = Node | string;

export interface ElementOptions {
  class?: string;
  attrs?: Record<string, string>;
  drag?: boolean;
}

export function h<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  options: ElementOptions = {},
  ...children: Child[]
): HTMLElementTagNameMap[K] {
  const element = document.createElement(tag);
  if (options.class) element.className = options.class;
  for (const [name, value] of Object.entries(options.attrs ?? {})) element.setAttribute(name, value);
  if (options.drag) markDraggable(element);
  element.append(...children);
  return element;
}

const SVG_NS = "http://www.w3.org/2000/svg";

export function svg(
  tag: string,
  attrs: Record<string, string | number>,
  ...children: SVGElement[]
): SVGElement {
  const element = document.createElementNS(SVG_NS, tag) as SVGElement;
  for (const [name, value] of Object.entries(attrs)) element.setAttribute(name, String(value));
  element.append(...children);
  return element;
}

/**
 * A stroked line icon: no fill, drawn in the current text colour. Round caps
 * and joins, so a zero-length line still draws a dot.
 */
export function lineIcon(
  size: number,
  grid: number,
  shapes: SVGElement[],
  extra: Record<string, string> = {},
): SVGElement {
  return svg(
    "svg",
    {
      width: size,
      height: size,
      viewBox: `0 0 ${grid} ${grid}`,
      fill: "none",
      stroke: "currentColor",
      "stroke-width": 2,
      "stroke-linecap": "round",
      "stroke-linejoin": "round",
      "aria-hidden": "true",
      ...extra,
    },
    ...shapes,
  );
}

export function line(x1: number, y1: number, x2: number, y2: number): SVGElement {
  return svg("line", { x1, y1, x2, y2 });
}

/** Sets a node's text only when it differs, so unchanged values cost nothing. */
export function setText(node: Node, text: string): void {
  if (node.textContent !== text) node.textContent = text;
}

export function setClass(element: Element, className: string): void {
  if (element.getAttribute("class") !== className) element.setAttribute("class", className);
}
