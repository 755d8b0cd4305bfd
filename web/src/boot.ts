// The boot script: small, loaded first. In a plain browser tab it starts
// the browser database's open and the tab's device claim at once, then it
// imports the main script and shows the bare error when that fails.
import { preload, tabLocks } from './storage/idb';

const wantsFolder = () => {
  try {
    return localStorage.getItem('orvane-panels:storage') === '"folder"';
  } catch {
    return false;
  }
};
if (typeof indexedDB !== 'undefined' && !(globalThis as { orvaneDesktop?: unknown }).orvaneDesktop &&
    !new URLSearchParams(location.search).has('folder') && !wantsFolder()) {
  preload('orvane', tabLocks());
}

import('./main').catch((e: unknown) => {
  document.body.textContent = e instanceof Error ? e.message : String(e);
  console.error(e);
});
