// A person's mouse on the page: an element's middle once it is drawn, and a
// drag past the 6 px a row needs before it moves.
import type { Page } from 'playwright-core';

export type Point = { x: number; y: number };

// An element's middle, once it is drawn (a redraw may be replacing it).
export async function centre(page: Page, selector: string): Promise<Point> {
  for (let i = 0; ; i++) {
    const b = await page.locator(selector).first().boundingBox();
    if (b) return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
    if (i > 20) throw new Error(`${selector} is not drawn`);
    await page.waitForTimeout(100);
  }
}

// A mouse drag from one point to another; `during` runs before the button
// is let go.
export async function drag(page: Page, from: Point, to: Point, during?: () => Promise<void>): Promise<void> {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + 10, from.y + 10, { steps: 3 });
  await page.mouse.move(to.x, to.y, { steps: 8 });
  await during?.();
  await page.mouse.up();
}
