import { chromium } from 'playwright-core';
const url = process.argv[2]; const out = process.argv[3]; const w = Number(process.argv[4]||1366), h = Number(process.argv[5]||768);
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox','--disable-gpu'] });
const page = await browser.newPage({ viewport: { width: w, height: h } });
page.on('console', m => console.log('console:', m.type(), m.text()));
page.on('pageerror', e => console.log('pageerror:', e.message));
await page.goto(url);
await page.waitForTimeout(800);
const steps = process.argv[6] || '';
if (steps.includes('select')) { await page.click('[aria-rowindex="3"] .c-desc'); }
if (steps.includes('edit')) { await page.keyboard.press('Enter'); await page.keyboard.type('tra'); }
await page.waitForTimeout(300);
await page.screenshot({ path: out });
await browser.close();
