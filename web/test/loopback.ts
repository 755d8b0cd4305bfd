// A test's own HTTP server on a free loopback port, and the page's requests
// to GitHub's API carried to it.
import type http from 'node:http';
import type { AddressInfo } from 'node:net';
import type { Route } from 'playwright-core';

// Runs a route's answer; when the page closed while it was on its way (a
// test ends with a read still open) nothing waits for it, and the failure
// is dropped rather than left unhandled after the test. A context's close
// ends its requests (`route.fetch`) before its pages: closing counts too.
export async function unlessPageClosed(route: Route, answer: () => Promise<void>): Promise<void> {
  try {
    await answer();
  } catch (e) {
    const page = route.request().frame().page();
    if (page.isClosed() || page.context().isClosed()) return;
    throw e;
  }
}

// Listens on 127.0.0.1 at a port the system picks; answers the origin.
export async function listenLoopback(server: http.Server): Promise<string> {
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  return `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
}

// A route handler for 'https://api.github.com/**' answering from `origin`.
export const relayGithubApi = (origin: string) => (route: Route): Promise<void> => unlessPageClosed(route, async () => {
  const answer = await route.fetch({ url: route.request().url().replace('https://api.github.com', origin) });
  await route.fulfill({ response: answer });
});

// The opening statements of a page script on the page's modules: the
// store's modules, `saveGithubTokens` unless told not, and `core` as a
// build with an OAuth client id (a test build has none): GitHub counts as
// available.
export const githubCoreScript = (tokens = true) => `
  const { loadCore } = await import('/src/core.ts');
  const { OrvaneStore } = await import('/src/store.ts');
  const { IdbBackend } = await import('/src/storage/idb.ts');
  ${tokens ? "const { saveGithubTokens } = await import('/src/github/connect.ts');" : ''}
  const core = await loadCore('/core/');
  core.github_client_id = () => 'Iv1.0123456789abcdefghij';`;
