// The window is created hidden and shown when the page asks. Asking too early
// shows an empty frame, text in a fallback face or a hole where the logo goes,
// so the page asks only once its faces and pictures are ready and two frames
// have been drawn with them.

import { showWindow } from "../shell";

function ignore(): void {}

/**
 * Loads every face the style sheet declares and waits until the engine has no
 * font loads left. A face is otherwise fetched only when some text needs it,
 * which would leave `ready` resolved before the first layout asked for one.
 */
async function facesLoaded(): Promise<void> {
  // Engines without the font loading interface have nothing to wait for.
  const fonts = document.fonts as FontFaceSet | undefined;
  if (!fonts) return;
  const loads: Promise<unknown>[] = [];
  fonts.forEach((face) => loads.push(face.load().catch(ignore)));
  await Promise.all(loads);
  await fonts.ready;
}

/** A picture that fails to decode is left out; the window must show anyway. */
function decoded(picture: HTMLImageElement): Promise<void> {
  return typeof picture.decode === "function" ? picture.decode().catch(ignore) : Promise.resolve();
}

/**
 * The next frame the engine draws. A page in an unmapped window is hidden and
 * draws no frames at all (nor runs their callbacks) until it is shown, so
 * there it is not waited for: with faces and pictures ready, the first frame
 * after showing is complete anyway.
 */
function nextFrame(): Promise<void> {
  if (document.visibilityState === "hidden") return Promise.resolve();
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

/**
 * Asks once for the window to be shown, after the page has been painted with
 * its faces and `pictures`. The first frame after they are ready may still be
 * the one that lays them out, so the request waits for the second.
 */
export async function showWhenPainted(pictures: readonly HTMLImageElement[] = []): Promise<void> {
  await Promise.all([facesLoaded(), ...pictures.map(decoded)]);
  await nextFrame();
  await nextFrame();
  await showWindow().catch(ignore);
}
