import type { EventMessage, ShellBridge, WindowOperation } from "../../src/shell";

type Call =
  | { kind: "invoke"; command: string; args: unknown }
  | { kind: "listen"; event: string }
  | { kind: "unlisten"; event: string; id: number }
  | { kind: "window"; op: WindowOperation };

interface PendingListen {
  event: string;
  confirm(): void;
  refuse(reason: string): void;
}

/**
 * Stands in for the object the native shell injects. It records every call,
 * delivers events only to confirmed listeners (as the shell does), and can
 * hold listener confirmations or command answers back to show ordering.
 */
export class FakeBridge implements ShellBridge {
  readonly calls: Call[] = [];
  /** While true, listen() stays pending until confirmNext()/refuseNext(). */
  holdListens = false;
  private readonly pendingListens: PendingListen[] = [];
  private readonly listeners = new Map<string, { id: number; handler: (m: EventMessage) => void }[]>();
  private readonly answers = new Map<string, () => Promise<unknown>>();
  private windowAnswer: () => Promise<void> = () => Promise.resolve();
  private nextId = 1;

  install(): this {
    window.__valdrenhof = this;
    return this;
  }

  /** How the shell answers a command; by default with null. */
  answer(command: string, reply: () => Promise<unknown>): this {
    this.answers.set(command, reply);
    return this;
  }

  answerWindow(reply: () => Promise<void>): this {
    this.windowAnswer = reply;
    return this;
  }

  invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ kind: "invoke", command, args });
    const reply = this.answers.get(command);
    return reply ? reply() : Promise.resolve(null);
  }

  listen(event: string, handler: (message: EventMessage) => void): Promise<number> {
    this.calls.push({ kind: "listen", event });
    return new Promise<number>((resolve, reject) => {
      const confirm = () => {
        const id = this.nextId++;
        const list = this.listeners.get(event) ?? [];
        list.push({ id, handler });
        this.listeners.set(event, list);
        resolve(id);
      };
      if (this.holdListens) this.pendingListens.push({ event, confirm, refuse: reject });
      else confirm();
    });
  }

  unlisten(event: string, id: number): Promise<void> {
    this.calls.push({ kind: "unlisten", event, id });
    return Promise.resolve();
  }

  window(op: WindowOperation): Promise<void> {
    this.calls.push({ kind: "window", op });
    return this.windowAnswer();
  }

  pending(): string[] {
    return this.pendingListens.map((p) => p.event);
  }

  confirmNext(): void {
    const next = this.pendingListens.shift();
    if (!next) throw new Error("no listener registration is waiting");
    next.confirm();
  }

  refuseNext(reason: string): void {
    const next = this.pendingListens.shift();
    if (!next) throw new Error("no listener registration is waiting");
    next.refuse(reason);
  }

  /** Delivers an event to every confirmed listener of that name. */
  emit(event: string, payload: unknown): void {
    for (const { id, handler } of this.listeners.get(event) ?? []) handler({ event, id, payload });
  }

  invoked(): string[] {
    return this.calls.flatMap((c) => (c.kind === "invoke" ? [c.command] : []));
  }

  listened(): string[] {
    return this.calls.flatMap((c) => (c.kind === "listen" ? [c.event] : []));
  }
}
