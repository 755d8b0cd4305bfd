// Texts and the HTTP path.
import { afterEach, describe, expect, it } from 'vitest';
import {
  asNoResponse, base64ToBytes, bytesToBase64, executeHttp, isLocalOnlyHost, NetworkBlockedError, NoResponseError,
  setDesktopInvoke, setNetworkPolicy,
} from '../src/http';
import {
  chooseLanguage, errorText, formatAgo, formatRangeBetween, formatRangeShort, setLanguage, translate, translateHtml,
} from '../src/texts';

afterEach(() => {
  setLanguage('en');
  setNetworkPolicy(() => true);
  setDesktopInvoke(undefined);
});

describe('texts', () => {
  it.each([
    [{ query: 'de', stored: 'de', languages: ['de-CH', 'fr-FR'] }, 'fr'],
    [{ query: null, stored: null, languages: ['es'] }, 'en'],
    [{ query: 'en', stored: 'fr', languages: ['fr'] }, 'en'],
    [{ query: null, stored: 'fr', languages: ['en'] }, 'fr'],
    [{ query: null, stored: null, languages: ['  FR-ca '] }, 'fr'],
  ])('chooses the language from %j', (input, want) => {
    expect(chooseLanguage({ query: () => input.query, stored: () => input.stored, languages: () => input.languages }))
      .toBe(want);
  });

  it('falls back from English to French to the key', () => {
    setLanguage('en');
    expect(translate('type.task')).toBe('Task');
    expect(translate('no.such.key')).toBe('no.such.key');
  });

  it('takes the singular for 0 in French only, and keeps unknown placeholders', () => {
    setLanguage('fr');
    expect(translate('span.d', { count: 0 })).toBe('0 jour');
    expect(translate('span.d')).toBe('{count} jours');
    setLanguage('en');
    expect(translate('span.d', { count: 0 })).toBe('0 days');
    expect(translate('span.d', { count: 1 })).toBe('1 day');
    expect(translate('common.next', { other: 1 })).toBe('Next: {v}');
    expect(translateHtml('common.next', { v: '<b>x</b>' })).toBe('Next: <b>x</b>');
  });

  it('turns coded errors into sentences', () => {
    setLanguage('en');
    expect(errorText({ code: 'cycle', message: 'cycle detected' })).toBe('Refused: this would create a loop.');
    expect(errorText({ code: 'invalid_status', params: { status: 'nope', type: 'task' } }))
      .toBe('Status “nope” does not exist for this type.');
    expect(errorText(Object.assign(new Error('own words'), { code: 'no_text_for_this' }))).toBe('own words');
    expect(errorText(42)).toBe('42');
  });

  it('rounds relative times', () => {
    setLanguage('en');
    const now = Date.UTC(2026, 5, 1);
    expect(formatAgo(now - 90 * 60000, now)).toBe('2 hours ago');
    expect(formatAgo(now - 36 * 3600000, now)).toBe('2 days ago');
    expect(formatAgo(now - 45 * 86400000, now)).toBe('2 months ago');
    expect(formatAgo(now + 60000, now)).toBe(formatAgo(now, now));
  });

  it('writes date ranges with the year only when it is needed, a French month without its dot between', () => {
    // The locale's own blanks (thin, no-break) read as plain ones here.
    const plain = (t: string) => t.replace(/\s/g, ' ');
    const now = new Date(2027, 5, 1).getTime();
    const jan3 = new Date(2027, 0, 3).getTime();
    const feb9 = new Date(2027, 1, 9).getTime();
    const nextJan5 = new Date(2028, 0, 5).getTime();
    setLanguage('fr');
    expect(plain(formatRangeShort(jan3, feb9, now))).toBe('3 janv. – 9 févr.');
    expect(plain(formatRangeShort(jan3, nextJan5, now))).toBe('3 janv. 2027 – 5 janv. 2028');
    expect(plain(formatRangeBetween(jan3, feb9))).toBe('3 janv – 9 févr');
    expect(plain(formatRangeBetween(jan3, nextJan5))).toBe('3 janv 2027 – 5 janv 2028');
    setLanguage('en');
    expect(plain(formatRangeShort(jan3, feb9, now))).toBe('Jan 3 – Feb 9');
    expect(plain(formatRangeShort(jan3, feb9, nextJan5))).toBe('Jan 3 – Feb 9, 2027');
    expect(plain(formatRangeBetween(jan3, feb9))).toBe('Jan 3 – Feb 9');
  });
});

describe('HTTP path', () => {
  const request = { method: 'GET', url: 'https://example.org/x', headers: [] as [string, string][], body: '' };

  it('classifies transport failures', () => {
    expect(asNoResponse('no response: x')?.message).toBe('x');
    expect(asNoResponse(new Error('no response: reset'))).toBeInstanceOf(NoResponseError);
    expect(asNoResponse(new TypeError(''))?.message).toBe('Failed to fetch');
    expect(asNoResponse(new Error('not a cloud address: https://evil.example'))).toBeUndefined();
  });

  it('rethrows a desktop refusal unchanged and turns "no response: " into NoResponseError', async () => {
    setDesktopInvoke(async () => {
      throw new Error('not a cloud address: https://example.org/x');
    });
    await expect(executeHttp(request)).rejects.toThrow(/^not a cloud address: /);
    setDesktopInvoke(async () => {
      throw 'no response: x';
    });
    const e = await executeHttp(request).catch((x) => x);
    expect([e.name, e.message]).toEqual(['NoResponseError', 'x']);
  });

  it('refuses the network on local-only hosts and in folder mode', async () => {
    expect(isLocalOnlyHost('LOCAL.x')).toBe(true);
    expect(isLocalOnlyHost('web.x')).toBe(false);
    setNetworkPolicy(() => !isLocalOnlyHost('Local.orvane.example'));
    const e = await executeHttp(request, async () => { throw new Error('sent'); }).catch((x) => x);
    expect(e).toBeInstanceOf(NetworkBlockedError);
    expect(e.message).toBe('Network access is turned off here (local only): GET https://example.org/x');
    setNetworkPolicy(() => { throw new Error('broken'); });
    await expect(executeHttp(request)).rejects.toBeInstanceOf(NetworkBlockedError);
  });

  it('sends the body as asked and reads binary answers only on 200', async () => {
    const sent: { body: unknown; headers: Headers }[] = [];
    const fetcher = (async (_url: string, init: RequestInit) => {
      sent.push({ body: init.body, headers: init.headers as Headers });
      return new Response(new Uint8Array([0, 255]), { status: sent.length === 1 ? 200 : 404,
        headers: { Location: 'https://example.org/next' } });
    }) as unknown as typeof fetch;
    const ok = await executeHttp({ ...request, headers: [['X-A', '1'], ['x-a', '2']], body: 'text', body_base64: '',
      binary_response: true }, fetcher);
    expect(ok).toEqual({ status: 200, body: '', body_base64: 'AP8=', location: 'https://example.org/next' });
    expect(sent[0].body).toBe('text');
    expect(sent[0].headers.get('x-a')).toBe('2');
    const missing = await executeHttp({ ...request, binary_response: true }, fetcher);
    expect(missing.body_base64).toBeNull();
    expect(sent[1].body).toBeUndefined();
    await expect(executeHttp(request, (async () => { throw new TypeError(''); }) as unknown as typeof fetch))
      .rejects.toThrow('Failed to fetch');
    const big = new Uint8Array(100000).map((_, i) => i % 251);
    expect(base64ToBytes(bytesToBase64(big))).toEqual(big);
  });
});
