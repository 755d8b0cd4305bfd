// The settings' devices part asks for a pass, on the built page in Debian's
// chromium on a real folder D connected to orvane-fake-cloud's Dropbox
// through `orvane-desktop-commands D`: what another folder pushed shows
// after the click, and a pass refused by another process's lock says so.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { cloudBench, openConnectedDesktop } from './cloud_desktop_page';
import { connectedFolder } from './fake_cloud';

const shared = cloudBench('orvane-devices-sync-');

describe('the devices part of the settings', () => {
  it('runs a pass on request, both requests of the settings waiting while it runs, and tells of one another process refused', async () => {
    const { bench, cloud } = shared;
    const far = connectedFolder(cloud, 'F');
    cloud.runnerIn(far, 'add', 'paint the fence');
    cloud.runnerIn(far, 'sync');
    const { page, errors, close } = await openConnectedDesktop(bench, cloud);
    try {
      // The start-up pass brought the first task.
      await page.locator('#taskList li.row', { hasText: 'paint the fence' }).waitFor({ timeout: 20000 });
      await page.locator('#hsync', { hasText: 'Synced' }).waitFor({ timeout: 20000 });
      cloud.runnerIn(far, 'add', 'fix the gate');
      cloud.runnerIn(far, 'sync');

      await page.locator('#settingsBtn').click();
      const button = page.locator('#devicesSection #devicesSync');
      const said = page.locator('#devicesSection .dev-sync-status');
      await expect.poll(() => said.textContent()).toMatch(/^Last sync .* · Synced$/);
      expect(await page.locator('#taskList li.row', { hasText: 'fix the gate' }).count()).toBe(0);
      // Which of the two requests ever waited, by id: the settings' own
      // "Sync now" follows the same pass as the devices part's.
      const waited = async () => page.evaluate(() => {
        const seen = window as unknown as { waited?: Set<string> };
        const all = [...(seen.waited ?? [])].sort();
        seen.waited = new Set();
        return all;
      });
      await page.evaluate(() => {
        const seen = window as unknown as { waited?: Set<string> };
        seen.waited = new Set();
        new MutationObserver((changes) => {
          for (const c of changes) {
            const b = c.target as HTMLButtonElement;
            if (b.disabled && b.id) seen.waited?.add(b.id);
          }
        }).observe(document.getElementById('settings')!, { attributes: true, attributeFilter: ['disabled'],
          subtree: true });
      });
      const cloudButton = page.locator('#cloudSection #cloudSyncNow');
      expect(await cloudButton.isEnabled()).toBe(true);
      await button.click();
      await page.locator('#taskList li.row', { hasText: 'fix the gate' }).waitFor({ timeout: 15000 });
      await expect.poll(() => said.textContent()).toMatch(/^Last sync .* · Synced$/);
      expect(await button.isEnabled()).toBe(true);
      expect(await cloudButton.isEnabled()).toBe(true);
      expect(await waited()).toEqual(['cloudSyncNow', 'devicesSync']);
      // The cloud part's button: both wait again, and its line tells the pass.
      cloud.runnerIn(far, 'add', 'oil the hinges');
      cloud.runnerIn(far, 'sync');
      await cloudButton.click();
      await page.locator('#taskList li.row', { hasText: 'oil the hinges' }).waitFor({ timeout: 15000 });
      await expect.poll(() => page.locator('#cloudSection .cloud-last').textContent()).toMatch(/^Last sync .* · Synced$/);
      expect(await waited()).toEqual(['cloudSyncNow', 'devicesSync']);
      expect(await page.locator('#devicesSection #devicesSync').isEnabled()).toBe(true);

      // Another process of D holds its sync lock: the pass is refused, the
      // part says so and the header keeps the last pass's outcome.
      const holder = spawn('flock', ['-n', path.join(bench.D, 'sync.lock'), '-c', 'echo held && exec sleep 60'],
        { stdio: ['ignore', 'pipe', 'ignore'] });
      const gone = new Promise((r) => holder.once('exit', r));
      try {
        await new Promise((r) => holder.stdout.once('data', r));
        await button.click();
        await expect.poll(() => said.textContent()).toBe('A sync is already running');
        expect(await button.isEnabled()).toBe(true);
        expect(await page.locator('#hsync .msg').textContent()).toBe('Synced');
      } finally {
        holder.kill('SIGTERM');
        await gone;
      }
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  }, 90000);
});
