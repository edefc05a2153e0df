//! Test doubles: a recording bridge channel and in-memory web storage.
import { setChannelForTests, type Channel } from "../bridge/channel";

export type AnswerFn = (args: Record<string, unknown> | undefined) => unknown;
export type Answer = AnswerFn | string | number | boolean | null | Error | object;

export interface FakeChannel extends Channel {
  calls: Array<{ kind: "invoke" | "op" | "emit"; name: string; args: unknown }>;
  /** Answers by command or operation name; an Error or a rejected promise makes the call fail. */
  answers: Map<string, Answer>;
  namesCalled(kind?: "invoke" | "op" | "emit"): string[];
}

export function installFakeChannel(answers: Record<string, Answer> = {}): FakeChannel {
  const fake: FakeChannel = {
    calls: [],
    answers: new Map(Object.entries(answers)),
    namesCalled(kind) {
      return fake.calls.filter((c) => !kind || c.kind === kind).map((c) => c.name);
    },
    async invoke(cmd, args) {
      fake.calls.push({ kind: "invoke", name: cmd, args });
      return answer(cmd, args);
    },
    async op(name, args) {
      fake.calls.push({ kind: "op", name, args });
      return answer(name, args);
    },
    async emit(event, payload) {
      fake.calls.push({ kind: "emit", name: event, args: payload });
    },
    async subscribe() {},
  };
  async function answer(name: string, args: Record<string, unknown> | undefined): Promise<unknown> {
    if (!fake.answers.has(name)) throw `no answer for ${name}`;
    const a = fake.answers.get(name);
    const value = typeof a === "function" ? (a as AnswerFn)(args) : a;
    if (value instanceof Error) throw value.message;
    return value;
  }
  setChannelForTests(fake);
  return fake;
}

class MemoryStorage implements Storage {
  private items = new Map<string, string>();
  get length() {
    return this.items.size;
  }
  clear() {
    this.items.clear();
  }
  getItem(key: string) {
    return this.items.has(key) ? (this.items.get(key) as string) : null;
  }
  key(i: number) {
    return [...this.items.keys()][i] ?? null;
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
  setItem(key: string, value: string) {
    this.items.set(key, String(value));
  }
}

/** Gives the test environment fresh local and session storage. */
export function installMemoryStorage(): { local: Storage; session: Storage } {
  const local = new MemoryStorage();
  const session = new MemoryStorage();
  Object.defineProperty(globalThis, "localStorage", { value: local, configurable: true, writable: true });
  Object.defineProperty(globalThis, "sessionStorage", { value: session, configurable: true, writable: true });
  return { local, session };
}
