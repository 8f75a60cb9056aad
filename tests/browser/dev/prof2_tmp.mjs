import { chromium } from 'playwright-core';
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox','--disable-gpu'] });
const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
await page.addInitScript(() => {
  new MutationObserver((m, obs) => { if (document.querySelector('#grid-body .grid-row')) { window.__first = performance.now(); obs.disconnect(); } }).observe(document, { childList: true, subtree: true });
});
await page.goto('http://127.0.0.1:8799/');
await page.waitForSelector('#grid-body .grid-row[aria-rowindex="2"]', { timeout: 120000 });
console.log(await page.evaluate(() => { const r = performance.getEntriesByType('resource').find(e => e.name.includes('/api/session'));
  return { requestStart: Math.round(r.requestStart), responseStart: Math.round(r.responseStart), responseEnd: Math.round(r.responseEnd), size: r.encodedBodySize, first: Math.round(window.__first) }; }));
await browser.close();
