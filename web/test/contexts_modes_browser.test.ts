// The contexts panel's edit mode: each context's mode and each value's
// place, in Debian's chromium on a real data folder D; every write is read
// back from D as another process sees it, and a refused one leaves D as it
// was.
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { folderCalls, openDesktopPage, pageOnFolder, withPage } from './desktop_page';
import { toast } from './page_parts';

const bench = pageOnFolder('orvane-ctxmodes-');

const { writeAll: write, write: writeOne, tool } = folderCalls(() => bench);
interface Value { id: string; name: string; address: string | null; lat: number | null; lon: number | null }
interface Ctx { id: string; mode: string; values: Value[] }
const contexts = () => tool('p-bo', 'list_contexts').contexts as Ctx[];
const modeOf = (id: string) => contexts().find((c) => c.id === id)?.mode;
const placeOf = (id: string) => {
  const v = contexts().flatMap((c) => c.values).find((x) => x.id === id)!;
  return { address: v.address, lat: v.lat, lon: v.lon };
};
const valueOf = (id: string) => contexts().flatMap((c) => c.values).find((v) => v.id === id);
const valueNamed = (name: string) => contexts().flatMap((c) => c.values).find((v) => v.name === name)!.id;

const panel = (page: Page) => page.locator('#ctxPanel');
const section = (page: Page, id: string) => panel(page).locator(`[data-ctx="${id}"]`);
const mode = (page: Page, id: string) => section(page, id).locator('select.ctx-mode');
const place = (page: Page, value: string) => panel(page).locator(`li[data-value="${value}"] details.ctx-place`);

async function openEditing(page: Page): Promise<void> {
  await page.locator('#ctxBtn').click();
  await page.locator('#ctxEdit').click();
  await section(page, 'ctx-work').locator('select.ctx-mode').waitFor();
}

// The place typed into a value's fields, saved with Enter.
async function typePlace(page: Page, value: string, address: string, lat: string, lon: string): Promise<void> {
  const box = place(page, value);
  await box.locator('input.ctx-address').fill(address);
  await box.locator('input.ctx-lat').fill(lat);
  await box.locator('input.ctx-lon').fill(lon);
  await box.locator('input.ctx-lon').press('Enter');
}

beforeAll(() => {
  write('p-ana', { kind: 'participant', name: 'Ana', type: 'human' });
  write('p-bo', { kind: 'participant', name: 'Bo', type: 'human' });
  tool('p-ana', 'create_context_value', { context: 'ctx-place', name: 'Home' });
  tool('p-ana', 'create_context_value', { context: 'ctx-place', name: 'Chalet' });
});

describe('the contexts panel’s modes and places on a real folder', () => {
  it('sets a context’s mode, shows the Weather fixed at automatic, and follows a mode another writer set', async () => {
    await withPage(openDesktopPage(bench, '?lang=en'), async ({ page }) => {
      await openEditing(page);
      expect(await mode(page, 'ctx-work').locator('option').allTextContents()).toEqual(['Manual', 'Approval', 'Automatic']);
      expect(await mode(page, 'ctx-work').inputValue()).toBe('manual');
      expect(await mode(page, 'ctx-place').inputValue()).toBe('manual');
      const weather = mode(page, 'ctx-weather');
      expect(await weather.isDisabled()).toBe(true);
      expect(await weather.locator('option:checked').textContent()).toBe('Automatic');
      expect(await weather.getAttribute('title')).toBe('The Weather context is always automatic.');

      await mode(page, 'ctx-work').selectOption('approve');
      await expect.poll(() => modeOf('ctx-work')).toBe('approve');
      // By the keyboard: drawn again from the core, the choice keeps the focus.
      await mode(page, 'ctx-work').focus();
      await page.keyboard.press('ArrowDown');
      await expect.poll(() => modeOf('ctx-work')).toBe('auto');
      expect(await mode(page, 'ctx-work').inputValue()).toBe('auto');
      expect(await mode(page, 'ctx-work').evaluate((e) => e === document.activeElement)).toBe(true);
      // The page never wrote the weather's mode: the core reads it as the default.
      expect(modeOf('ctx-weather')).toBe('manual');

      // Another writer's mode shows at the page's next intake.
      writeOne('ctx-place', 'mode', 'approve');
      await expect.poll(() => mode(page, 'ctx-place').inputValue(), { timeout: 10000 }).toBe('approve');
      await mode(page, 'ctx-place').selectOption('manual');
      await expect.poll(() => modeOf('ctx-place')).toBe('manual');
    });
  });

  it('saves a value’s place in one write, keeps a refused one in its fields with D unchanged, and clears it', async () => {
    const home = valueNamed('Home');
    await withPage(openDesktopPage(bench, '?lang=en'), async ({ page }) => {
      await openEditing(page);
      const box = place(page, home);
      expect(await box.locator('summary').textContent()).toBe('📍 No place');
      await box.locator('summary').click();
      await typePlace(page, home, '  12 Main Street ', '48.8686', '2.3314');
      await expect.poll(() => placeOf(home)).toEqual({ address: '12 Main Street', lat: 48.8686, lon: 2.3314 });
      await expect.poll(() => box.locator('summary').textContent()).toBe('📍 12 Main Street · 48.8686, 2.3314');
      expect(await box.locator('input.ctx-lat').inputValue()).toBe('48.8686');

      // What the core refuses shows its error, D keeps the place, and the
      // fields keep what was typed.
      const stored = valueOf(home);
      // Each refusal's field differs from the one before, so each toast is its own.
      for (const [lat, lon, field] of [['95', '2.3314', 'lat'], ['10', '-180.5', 'lon'], ['', '2.3314', 'lat'],
        ['10', 'east', 'lon'], ['north', '2', 'lat']]) {
        await typePlace(page, home, 'Elsewhere', lat, lon);
        await expect.poll(() => toast(page).textContent()).toBe(`Invalid value for “${field}”.`);
        expect(await box.locator('input.ctx-lat').inputValue()).toBe(lat);
        expect(await box.locator('input.ctx-address').inputValue()).toBe('Elsewhere');
      }
      expect(valueOf(home)).toEqual(stored);
      expect(await box.locator('summary').textContent()).toBe('📍 12 Main Street · 48.8686, 2.3314');

      // An address alone, then the place cleared.
      await typePlace(page, home, 'The flat', '', '');
      await expect.poll(() => placeOf(home)).toEqual({ address: 'The flat', lat: null, lon: null });
      await expect.poll(() => box.locator('summary').textContent()).toBe('📍 The flat');
      await box.locator('button.ctx-place-clear').click();
      await expect.poll(() => placeOf(home)).toEqual({ address: null, lat: null, lon: null });
      await expect.poll(() => box.locator('summary').textContent()).toBe('📍 No place');
      expect(await box.locator('button.ctx-place-clear').count()).toBe(0);
    });
  });

  it('speaks French with ?lang=fr: the modes, the place fields, a decimal comma and a refusal', async () => {
    const chalet = valueNamed('Chalet');
    await withPage(openDesktopPage(bench, '?lang=fr'), async ({ page }) => {
      await openEditing(page);
      expect(await mode(page, 'ctx-work').locator('option').allTextContents())
        .toEqual(['Manuel', 'Approbation', 'Automatique']);
      expect(await mode(page, 'ctx-work').getAttribute('aria-label')).toBe('Mode du contexte Domain');
      expect(await mode(page, 'ctx-weather').getAttribute('title')).toBe('La météo est toujours en mode automatique.');
      const box = place(page, chalet);
      expect(await box.locator('summary').textContent()).toBe('📍 Aucun lieu');
      await box.locator('summary').click();
      expect(await box.locator('input.ctx-lat').getAttribute('placeholder')).toBe('Latitude');
      expect(await box.locator('button.ctx-place-save').textContent()).toBe('Enregistrer le lieu');
      await typePlace(page, chalet, 'Chemin des Alpes', '-91', '6,15');
      await expect.poll(() => toast(page).textContent()).toBe('Valeur invalide pour « lat ».');
      expect(placeOf(chalet)).toEqual({ address: null, lat: null, lon: null });
      await typePlace(page, chalet, 'Chemin des Alpes', '46,2', '6,15');
      await expect.poll(() => placeOf(chalet)).toEqual({ address: 'Chemin des Alpes', lat: 46.2, lon: 6.15 });
      await expect.poll(() => box.locator('button.ctx-place-clear').textContent()).toBe('Effacer le lieu');
    });
  });

  it('refuses a place past the ten with a position, and takes it once the page cleared another', async () => {
    const placed = () => contexts().flatMap((c) => c.values).filter((v) => typeof v.lat === 'number');
    for (let i = placed().length; i < 10; ++i) {
      const spot = tool('p-ana', 'create_context_value', { context: 'ctx-place', name: `Spot ${i}` }).id as string;
      writeOne(spot, 'lat', 40 + i);
      writeOne(spot, 'lon', i);
    }
    expect(placed()).toHaveLength(10);
    const freed = placed()[0].id;
    const cabin = tool('p-ana', 'create_context_value', { context: 'ctx-place', name: 'Cabin' }).id as string;
    await withPage(openDesktopPage(bench, '?lang=en'), async ({ page }) => {
      await openEditing(page);
      await place(page, cabin).locator('summary').click();
      await typePlace(page, cabin, 'Up the hill', '45.5', '7.25');
      await expect.poll(() => toast(page).textContent()).toBe('Invalid value for “places”.');
      expect(placeOf(cabin)).toEqual({ address: null, lat: null, lon: null });
      await place(page, freed).locator('summary').click();
      await place(page, freed).locator('button.ctx-place-clear').click();
      await expect.poll(() => placed()).toHaveLength(9);
      // The refused place is still typed: saving it again now goes through.
      expect(await place(page, cabin).locator('input.ctx-lat').inputValue()).toBe('45.5');
      await place(page, cabin).locator('input.ctx-lon').press('Enter');
      await expect.poll(() => placeOf(cabin)).toEqual({ address: 'Up the hill', lat: 45.5, lon: 7.25 });
      expect(placed()).toHaveLength(10);
    });
  });
});
