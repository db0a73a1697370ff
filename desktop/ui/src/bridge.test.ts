import { afterEach, describe, expect, it, vi } from 'vitest';

// The bridge picks its transport when called, so each case sets up the page it runs in.
afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

describe('the window transport', () => {
  it('posts the command with exact arguments and reads the JSON text it answers', async () => {
    const posted: unknown[] = [];
    const postMessage = async (message: unknown) => {
      posted.push(message);
      return '{"ok":[{"id":9007199254740993,"path":"/a.pdf"}]}';
    };
    vi.stubGlobal('window', { webkit: { messageHandlers: { varnel: { postMessage } } } });
    const { invoke, assetUrl } = await import('./bridge');
    const answer = await invoke('export_statement', { statement: { amountCents: 9223372036854775807n } });
    expect(answer).toEqual([{ id: 9007199254740993n, path: '/a.pdf' }]);
    expect(posted[0]).toMatchObject({
      cmd: 'export_statement',
      argsJson: '{"statement":{"amountCents":9223372036854775807}}',
    });
    expect(assetUrl('/home/u/.local/share/com.corvalent.varnel/pages/3/p0.png')).toBe(
      'app://localhost/asset/%2Fhome%2Fu%2F.local%2Fshare%2Fcom.corvalent.varnel%2Fpages%2F3%2Fp0.png',
    );
  });

  it('fails with exactly the error text and delivers pushed events', async () => {
    const postMessage = async () => '{"error":"unknown export format: CSV"}';
    const page: Record<string, unknown> = { webkit: { messageHandlers: { varnel: { postMessage } } } };
    vi.stubGlobal('window', page);
    const { invoke, listen } = await import('./bridge');
    await expect(invoke('export_statement', {})).rejects.toThrow(/^unknown export format: CSV$/);
    const seen: unknown[] = [];
    listen('job:status', (payload) => seen.push(payload));
    const push = page.__varnelEvent as (name: string, payload: unknown) => void;
    push('job:status', '{"id":1,"stage":"classifying","page":0,"pages":0}');
    push('job:status', { id: 1, stage: 'recognizing', page: 1, pages: 2 });
    push('job:result', { id: 1 });
    expect(seen).toEqual([
      { id: 1, stage: 'classifying', page: 0, pages: 0 },
      { id: 1, stage: 'recognizing', page: 1, pages: 2 },
    ]);
  });
});

describe('the test host transport', () => {
  it('posts JSON text to /api/invoke and serves previews from /asset', async () => {
    const fetch = vi.fn(async () => new Response('{"ok":null}'));
    vi.stubGlobal('window', {});
    vi.stubGlobal('fetch', fetch);
    const { invoke, assetUrl } = await import('./bridge');
    expect(await invoke('shell:alert', { message: 'a b' })).toBeNull();
    expect(fetch).toHaveBeenCalledWith('/api/invoke/shell%3Aalert', expect.objectContaining({
      method: 'POST', body: '{"message":"a b"}',
    }));
    expect(assetUrl('/p/1/p0.png')).toBe('/asset/%2Fp%2F1%2Fp0.png');
  });
});
