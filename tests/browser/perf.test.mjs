// A session of 100,000 rows: how long the page takes to show the first rows,
// to follow typing in the search box and to show an edit. The times are
// printed for the record, not asserted; the test checks that the page works
// at this size.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, openPage } from './lib/harness.mjs';
import { CSV_FIELDS } from './lib/ledger.mjs';

const ROWS = 100000;
let server;
let browser;

function bigLedger() {
  const merchants = ['NORTHSIDE GROCERY', 'METRO TRANSIT', 'CITY POWER', 'CORNER CAFE', 'BOOKS & MORE', 'HARDWARE HUB'];
  const lines = [CSV_FIELDS.join(',')];
  for (let i = 0; i < ROWS; i++) {
    const day = String(1 + (i % 28)).padStart(2, '0');
    const month = String(1 + (Math.floor(i / 28) % 12)).padStart(2, '0');
    const amount = ((i % 2 ? -1 : 1) * (5 + (i % 997) / 7)).toFixed(2);
    const confidence = i % 11 === 0 ? '0.6' : '0.95';
    lines.push([
      '2026-01-01', '2026-12-31', '5550001234', '1234', `2026-${month}-${day}`,
      `${merchants[i % merchants.length]} ${1000 + (i % 4001)}`, amount, '', Number(amount) >= 0 ? 'credit' : 'debit',
      `bank_${i % 5}.pdf`, 'imported_test', '1.0.0', 'checking', confidence, confidence === '0.6' ? 'yes' : 'no',
      confidence === '0.6' ? 'low_confidence' : '', i % 3 ? 'Shopping' : '', '',
    ].join(','));
  }
  return lines.join('\r\n') + '\r\n';
}

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  const started = Date.now();
  const job = await server.upload([{ name: 'year.csv', content: bigLedger() }]);
  assert.equal(job.status, 'completed', job.error);
  console.log(`# server: ${ROWS} rows imported in ${Date.now() - started} ms`);
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test('a 100,000-row session: first rows, typing in the search box, an edit', async () => {
  const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  const started = Date.now();
  await page.goto(server.url);
  await page.waitForSelector('#grid-body .grid-row[aria-rowindex="2"]', { timeout: 120000 });
  const firstRows = Date.now() - started;
  await page.waitForFunction((n) => document.getElementById('grid').getAttribute('aria-rowcount') === String(n + 1), ROWS, { timeout: 120000 });
  const allRows = Date.now() - started;
  // the search forms of the rows are prepared while the page is idle
  await page.evaluate(() => new Promise((r) => (window.requestIdleCallback || setTimeout)(() => setTimeout(r, 500))));
  assert.ok(await page.$$eval('#grid-body .grid-row', (r) => r.length) < 100, 'only the rows in view are in the page');

  // typing: each key until the table shows the new result in a painted frame
  await page.focus('#filter-query');
  const typing = await page.evaluate(async (text) => {
    const input = document.getElementById('filter-query');
    const times = [];
    for (const ch of text) {
      const t = performance.now();
      input.value += ch;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      times.push(performance.now() - t);
    }
    return { times, rows: Number(document.getElementById('grid').getAttribute('aria-rowcount')) - 1 };
  }, 'corner cafe 1003');
  assert.ok(typing.rows > 0 && typing.rows < ROWS);

  // scrolling far down keeps the rows in step
  await page.fill('#filter-query', '');
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.$eval('#grid', (g) => { g.scrollTop = 36 * 60000; });
  await page.waitForSelector('#grid-body .grid-row[aria-rowindex="60002"]');

  // an edit: from Enter until the cell shows the new category
  await page.$eval('#grid', (g) => { g.scrollTop = 0; });
  await page.click('#grid-body .grid-row[aria-rowindex="2"] .c-cat');
  await page.waitForSelector('.cell-editor', { timeout: 30000 });
  await page.keyboard.type('Perf Check');
  await page.evaluate(() => {
    window.enterPressedAt = 0;
    document.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') window.enterPressedAt = performance.now(); }, { capture: true, once: true });
  });
  const enterAt = Date.now();
  await page.keyboard.press('Enter');
  const editShown = await (await page.waitForFunction(() => {
    const cell = document.querySelector('#grid-body .grid-row[aria-rowindex="2"] .c-cat');
    return window.enterPressedAt && cell && cell.textContent === 'Perf Check' ? performance.now() - window.enterPressedAt : 0;
  }, null, { polling: 'raf', timeout: 60000 })).jsonValue();
  await page.waitForFunction(() => /Category set to “Perf Check”/.test(document.getElementById('row-message').textContent), null, { timeout: 120000 });
  const saved = Date.now() - enterAt;
  const row = (await server.session()).files[0].rows[0];
  assert.equal(row.category, 'Perf Check');

  const sorted = [...typing.times].sort((a, b) => a - b);
  console.log(`# first page of rows shown ${firstRows} ms after loading the page (target 1500 ms); all rows in the table after ${allRows} ms`);
  console.log(`# search typing: median ${sorted[Math.floor(sorted.length / 2)].toFixed(0)} ms, worst ${sorted[sorted.length - 1].toFixed(0)} ms per key (target 150 ms)`);
  console.log(`# edit shown ${editShown.toFixed(0)} ms after Enter (target 200 ms); the server's answer taken in after ${saved} ms`);
  assert.deepEqual(errors, []);
  await context.close();
});
