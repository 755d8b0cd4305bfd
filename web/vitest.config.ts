import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['test/**/*.test.ts'],
    environment: 'node',
    testTimeout: 20000,
    // A poll ends when its value comes; the default second is less than a
    // loaded machine can take to get a page's answer through.
    expect: { poll: { timeout: 15000 } },
  },
});
