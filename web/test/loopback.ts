// A test's own HTTP server on a free loopback port, and the page's requests
// to GitHub's API carried to it.
import type http from 'node:http';
import type { AddressInfo } from 'node:net';
import type { Route } from 'playwright-core';

// Listens on 127.0.0.1 at a port the system picks; answers the origin.
export async function listenLoopback(server: http.Server): Promise<string> {
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  return `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
}

// A route handler for 'https://api.github.com/**' answering from `origin`.
export const relayGithubApi = (origin: string) => async (route: Route): Promise<void> => {
  const answer = await route.fetch({ url: route.request().url().replace('https://api.github.com', origin) });
  await route.fulfill({ response: answer });
};
