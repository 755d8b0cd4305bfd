// The one way the page reaches the network: the core plans each request,
// this module carries it (the desktop's http_execute, or Fetch) and turns
// every transport failure into NoResponseError. Local-only pages refuse.

export interface HttpRequest {
  method: string;
  url: string;
  headers: [string, string][];
  body: string;
  body_base64?: string | null;
  binary_response?: boolean | null;
}

export interface HttpResponse {
  status: number;
  body: string;
  body_base64: string | null;
  location: string | null;
}

export class NetworkBlockedError extends Error {
  what: string;
  constructor(what: string) {
    super(`Network access is turned off here (local only): ${what}`);
    this.name = 'NetworkBlockedError';
    this.what = what;
  }
}

export class NoResponseError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'NoResponseError';
  }
}

let policy: () => boolean = () => true;

export function setNetworkPolicy(predicate: () => boolean): void {
  policy = predicate;
}

export function networkAllowed(): boolean {
  try {
    return !!policy();
  } catch {
    return false;
  }
}

export function requireNetwork(what: string): void {
  if (!networkAllowed()) throw new NetworkBlockedError(what);
}

export function isLocalOnlyHost(hostname: string): boolean {
  return hostname.toLowerCase().startsWith('local.');
}

const NO_RESPONSE_PREFIX = 'no response: ';

// A transport failure as NoResponseError; undefined for any other failure.
export function asNoResponse(error: unknown): NoResponseError | undefined {
  if (error instanceof NoResponseError) return error;
  if (error instanceof TypeError) return new NoResponseError(error.message || 'Failed to fetch');
  const message = typeof error === 'string' ? error : error instanceof Error ? error.message
    : error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string'
      ? (error as { message: string }).message : '';
  if (message.startsWith(NO_RESPONSE_PREFIX)) return new NoResponseError(message.slice(NO_RESPONSE_PREFIX.length));
  return undefined;
}

const SLICE = 32768;

export function bytesToBase64(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += SLICE) text += String.fromCharCode(...bytes.subarray(i, i + SLICE));
  return btoa(text);
}

export function base64ToBytes(text: string): Uint8Array {
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

// The desktop window's command bridge, when the page runs inside it.
export type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;
let desktopInvoke: Invoke | undefined;
export function setDesktopInvoke(invoke: Invoke | undefined): void {
  desktopInvoke = invoke;
}

export async function executeHttp(request: HttpRequest, fetcher: typeof fetch = globalThis.fetch): Promise<HttpResponse> {
  requireNetwork(`${request.method} ${request.url}`);
  if (desktopInvoke) {
    try {
      return (await desktopInvoke('http_execute', { request })) as HttpResponse;
    } catch (e) {
      throw asNoResponse(e) ?? e;
    }
  }
  try {
    const headers = new Headers();
    for (const [name, value] of request.headers ?? []) headers.set(name, value);
    let body: BodyInit | undefined;
    if (request.body_base64) body = base64ToBytes(request.body_base64) as unknown as BodyInit;
    else if (request.body !== '') body = request.body;
    const answer = await fetcher(request.url, { method: request.method, headers, body });
    const location = answer.headers.get('Location');
    if (request.binary_response === true && answer.status === 200) {
      const bytes = new Uint8Array(await answer.arrayBuffer());
      return { status: answer.status, body: '', body_base64: bytesToBase64(bytes), location };
    }
    return { status: answer.status, body: await answer.text(), body_base64: null, location };
  } catch (e) {
    throw asNoResponse(e) ?? e;
  }
}
