//! The one way the page reaches the native side. Two channels behave alike:
//! the desktop shell's script message handler (a promise per message) and the
//! loopback harness used by the browser tests (HTTP on the page's own origin).

export type EventHandler = (payload: unknown) => void;

interface ShellHandler {
  postMessage(message: string): Promise<unknown>;
}

interface Channel {
  invoke(cmd: string, args: Record<string, unknown> | undefined): Promise<unknown>;
  op(name: string, args: Record<string, unknown> | undefined): Promise<unknown>;
  emit(event: string, payload: unknown): Promise<void>;
  /** Called when a page listener asks for an event name; resolves once events can arrive. */
  subscribe(event: string): Promise<void>;
}

type OlvaneWindow = Window & {
  webkit?: { messageHandlers?: { olvane?: ShellHandler } };
  __olvaneEvent?: (name: string, payload: unknown) => void;
  __olvaneEarlyEvents?: Array<[string, unknown]>;
};

const listeners = new Map<string, Set<EventHandler>>();

/** Hands one event to every page listener of its name; a throwing listener spoils no other. */
export function dispatchEvent(name: string, payload: unknown): void {
  const set = listeners.get(name);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (e) {
      console.error(`listener of "${name}" failed:`, e);
    }
  }
}

/** Rejections always carry a plain string: the native error text. */
function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}

/**
 * The JSON text of what a message carries: the one copy of it, made here for both channels.
 * The window's message handler never answers a message holding a Proxy (Svelte state), so
 * it gets the text, as the harness does. What JSON cannot carry (a cycle, a BigInt) is
 * refused with its reason before anything is sent.
 */
function jsonText(value: unknown): string {
  let text: string | undefined;
  try {
    text = JSON.stringify(value);
  } catch (e) {
    throw `The message cannot be sent: ${errorText(e)}`;
  }
  return text ?? "null";
}

function shellChannel(handler: ShellHandler): Channel {
  const post = async (message: unknown) => {
    const text = jsonText(message);
    try {
      return await handler.postMessage(text);
    } catch (e) {
      throw errorText(e);
    }
  };
  return {
    invoke: (cmd, args) => post({ kind: "invoke", cmd, args: args ?? {} }),
    op: (op, args) => post({ kind: "op", op, args: args ?? {} }),
    // The shell fans the page's own emits out to the page as well, through __olvaneEvent.
    emit: async (event, payload) => {
      await post({ kind: "emit", event, payload: payload ?? null });
    },
    subscribe: async () => {},
  };
}

function harnessChannel(): Channel {
  const call = async (path: string, body: unknown): Promise<unknown> => {
    let reply: { ok?: boolean; value?: unknown; error?: unknown };
    const sent = body === undefined ? "" : jsonText(body);
    try {
      const res = await fetch(path, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: sent,
      });
      const text = await res.text();
      try {
        reply = JSON.parse(text);
      } catch {
        throw `HTTP ${res.status} from ${path}`;
      }
    } catch (e) {
      throw errorText(e);
    }
    if (reply && reply.ok === true) return reply.value ?? null;
    throw typeof reply?.error === "string" ? reply.error : errorText(reply?.error ?? "request failed");
  };

  let source: EventSource | null = null;
  let connected: Promise<void> = Promise.resolve();
  const subscribed = new Set<string>();
  const attach = (event: string) => {
    source?.addEventListener(event, (message) => {
      // Each frame's data is {"event": name, "payload": value}.
      let payload: unknown = null;
      try {
        const frame = JSON.parse((message as MessageEvent<string>).data);
        payload = frame && typeof frame === "object" && "payload" in frame ? frame.payload : frame;
      } catch {
        return;
      }
      dispatchEvent(event, payload);
    });
  };
  return {
    invoke: (cmd, args) => call(`/ipc/${encodeURIComponent(cmd)}`, args),
    op: (op, args) => call(`/op/${encodeURIComponent(op)}`, args ?? {}),
    // The harness relays the emit to every event stream, this page's included.
    emit: async (event, payload) => {
      await call(`/emit/${encodeURIComponent(event)}`, payload ?? null);
    },
    subscribe: (event) => {
      if (typeof EventSource === "undefined") return Promise.resolve();
      if (!source) {
        const s = (source = new EventSource("/events"));
        // Settles on the first open or error (the stream then retries on its own).
        connected = new Promise((resolve) => {
          s.addEventListener("open", () => resolve(), { once: true });
          s.addEventListener("error", () => resolve(), { once: true });
        });
      }
      if (!subscribed.has(event)) {
        subscribed.add(event);
        attach(event);
      }
      return connected;
    },
  };
}

let active: Channel | null = null;

/** The channel, chosen once: the shell's message handler when present, else the harness. */
function channel(): Channel {
  if (active) return active;
  const w = (typeof window === "undefined" ? undefined : window) as OlvaneWindow | undefined;
  const handler = w?.webkit?.messageHandlers?.olvane;
  active = handler ? shellChannel(handler) : harnessChannel();
  if (w) {
    const early = w.__olvaneEarlyEvents ?? [];
    w.__olvaneEvent = (name, payload) => dispatchEvent(name, payload);
    delete w.__olvaneEarlyEvents;
    for (const [name, payload] of early) dispatchEvent(name, payload);
  }
  return active;
}

// Take over the native event entry point as soon as the bridge is loaded.
if (typeof window !== "undefined") channel();

/** Calls a named command; resolves with its JSON value or rejects with the error text. */
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return channel().invoke(cmd, args) as Promise<T>;
}

/** Calls a shell operation (dialogs, opener, window, updater, menu, secrets). */
export function shellOp<T = unknown>(op: string, args?: Record<string, unknown>): Promise<T> {
  return channel().op(op, args) as Promise<T>;
}

/** Emits an event to every listener, native or page. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return channel().emit(event, payload);
}

/** Listens to an event by name; resolves to the function that stops listening. */
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  const h = handler as EventHandler;
  set.add(h);
  await channel().subscribe(event);
  return () => {
    listeners.get(event)?.delete(h);
  };
}

/** For unit tests: replace the channel. */
export function setChannelForTests(c: Channel | null): void {
  active = c;
}
export type { Channel };
