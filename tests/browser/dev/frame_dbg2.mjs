import { startServer, launchBrowser, openPage } from '../lib/harness.mjs';
const server = await startServer(); const browser = await launchBrowser();
const page = await openPage(browser, server);
await page.click('#open-help');
await page.waitForTimeout(1500);
const f = page.frames().find(fr => fr !== page.mainFrame());
console.log(await f.evaluate(() => {
  const out = {};
  for (const n of [document.documentElement, document.body, document.body.firstElementChild]) {
    const s = getComputedStyle(n); out[n.tagName] = [s.display, s.width, s.height, s.visibility, s.opacity, s.contentVisibility, n.getClientRects().length];
  }
  out.visState = document.visibilityState; out.hasFocus = document.hasFocus();
  return out;
}));
await browser.close(); await server.stop();
