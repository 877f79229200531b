// Injected by the native shell at document start into the top frame of the
// private origin only. The page reaches the native side solely through the
// object defined here; the wire format is JSON text both ways.
(() => {
  "use strict";
  const channel = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers.valdrenhof;
  if (!channel || window.__valdrenhof) return;

  // Rejections reach the page as plain texts, whatever WebKit wrapped them in.
  const asText = (e) => (typeof e === "string" ? e : (e && e.message) || String(e));
  const send = (request) => {
    try {
      return channel.postMessage(JSON.stringify(request)).then(
        (reply) => (reply === undefined || reply === null ? null : JSON.parse(reply)),
        (e) => { throw asText(e); });
    } catch (e) {
      return Promise.reject(asText(e));
    }
  };

  const listeners = new Map();  // event name -> Map(id -> handler)

  const bridge = {
    invoke(command, args) {
      return send({ kind: "invoke", cmd: String(command), args: args === undefined ? {} : args });
    },
    listen(event, handler) {
      const name = String(event);
      return send({ kind: "listen", event: name }).then((reply) => {
        const id = reply.id;
        if (!listeners.has(name)) listeners.set(name, new Map());
        listeners.get(name).set(id, handler);
        return id;
      });
    },
    unlisten(event, id) {
      const name = String(event);
      const forName = listeners.get(name);
      if (forName) forName.delete(id);
      return send({ kind: "unlisten", event: name, id }).then(() => undefined);
    },
    window(op) {
      return send({ kind: "window", op: String(op) }).then(() => undefined);
    },
    // Called by the native side, one event at a time, in emission order.
    __deliver(name, payloadJson) {
      const forName = listeners.get(name);
      if (!forName || forName.size === 0) return;
      const payload = JSON.parse(payloadJson);
      for (const [id, handler] of [...forName]) {
        try {
          handler({ event: name, id, payload });
        } catch (e) {
          console.error(e);
        }
      }
    },
  };
  Object.defineProperty(window, "__valdrenhof", {
    value: Object.freeze(bridge), writable: false, configurable: false, enumerable: false,
  });

  // Drag areas: only a primary press landing on the marked element itself.
  // A double press only keeps the text from being selected: the window has
  // one size, so there is nothing to maximise.
  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.hasAttribute("data-window-drag")) return;
    e.preventDefault();
    if (e.detail === 1) bridge.window("start_dragging").catch(() => {});
  }, true);
})();
