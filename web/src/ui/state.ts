// A value record that tells its subscribers when a change actually happened.
// The page keeps exactly one of these; the views are redrawn from it.

export type Listener<T> = (value: Readonly<T>) => void;

export class State<T extends object> {
  private current: T;
  private readonly listeners = new Set<Listener<T>>();

  constructor(initial: T) {
    this.current = { ...initial };
  }

  get value(): Readonly<T> {
    return this.current;
  }

  /** Applies a partial change; subscribers run only if some field differs. */
  set(patch: Partial<T>): void {
    let changed = false;
    for (const key of Object.keys(patch) as (keyof T)[]) {
      if (!Object.is(this.current[key], patch[key])) {
        changed = true;
        break;
      }
    }
    if (!changed) return;
    this.current = { ...this.current, ...patch };
    for (const listener of this.listeners) listener(this.current);
  }

  subscribe(listener: Listener<T>): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}
