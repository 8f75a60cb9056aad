// Filters, the grouped-by-file view, and export of the full workbook or of
// the visible rows, as CSV and XLSX, checked in the downloaded files.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { startServer, launchBrowser, openPage, tempDir } from './lib/harness.mjs';
import { ledgerCsv, parseCsv } from './lib/ledger.mjs';

let server;
let browser;
let downloads;

const JANUARY = [
  { description: 'Alpine Grocer', post_date: '2026-01-03', category: 'Groceries' },
  { description: 'Harbor Ferry', post_date: '2026-01-09', row_confidence: 0.4 },
  { description: 'Alpine Grocer', post_date: '2026-01-17', category: 'Groceries', note: 'bulk order' },
  { description: 'City Water', post_date: '2026-01-28', category: 'Utilities', row_confidence: 0.6 },
];
const FEBRUARY = [
  { description: 'Alpine Grocer', post_date: '2026-02-02', category: 'Groceries' },
  { description: 'Book Nook', post_date: '2026-02-14' },
  { description: 'City Water', post_date: '2026-02-27', category: 'Utilities' },
];

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  downloads = tempDir('tallowmere-downloads-');
  const job = await server.upload([
    { name: 'january.csv', content: ledgerCsv(JANUARY, 'jan.pdf') },
    { name: 'february.csv', content: ledgerCsv(FEBRUARY, 'feb.pdf') },
  ]);
  assert.equal(job.status, 'completed', job.error);
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (downloads) fs.rmSync(downloads, { recursive: true, force: true });
});

async function shownDescriptions(page) {
  return page.$$eval('#grid-body .grid-row', (rows) => rows
    .sort((a, b) => Number(a.getAttribute('aria-rowindex')) - Number(b.getAttribute('aria-rowindex')))
    .map((r) => r.querySelector('.c-desc').textContent + ' ' + r.querySelector('.c-date').textContent));
}

async function rowCount(page) {
  return Number(await page.getAttribute('#grid', 'aria-rowcount')) - 1;
}

async function settle(page) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

async function exportAs(page, mode, format) {
  await page.click('#open-export');
  await page.check(`input[name="export-mode"][value="${mode}"]`);
  await page.check(`input[name="export-format"][value="${format}"]`);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export-go')]);
  const file = path.join(downloads, download.suggestedFilename());
  await download.saveAs(file);
  await page.waitForFunction(() => !document.getElementById('export-dialog').open);
  return { name: download.suggestedFilename(), file };
}

function readXlsx(file) {
  const script = 'import sys, json, openpyxl\n'
    + 'ws = openpyxl.load_workbook(sys.argv[1], read_only=True).worksheets[0]\n'
    + 'rows = [[("" if v is None else v) for v in r] for r in ws.iter_rows(values_only=True)]\n'
    + 'print(json.dumps([dict(zip(rows[0], r)) for r in rows[1:]], default=str))\n';
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, file], { encoding: 'utf8' }));
}

test('filters narrow the table on the page, and grouped view heads each file', async () => {
  const page = await openPage(browser, server);
  await page.waitForSelector('#grid-body .grid-row');
  assert.equal(await rowCount(page), 7);

  await page.fill('#filter-query', 'grocer');
  await settle(page);
  assert.equal(await rowCount(page), 3);
  assert.match(await page.textContent('#table-count'), /Showing 3 of 7 rows/);

  await page.fill('#filter-query', '2026-02');
  await settle(page);
  assert.deepEqual(await shownDescriptions(page), ['Alpine Grocer 2026-02-02', 'Book Nook 2026-02-14', 'City Water 2026-02-27']);

  await page.fill('#filter-query', 'BULK');
  await settle(page);
  assert.deepEqual(await shownDescriptions(page), ['Alpine Grocer 2026-01-17']);

  await page.fill('#filter-query', '');
  await page.fill('#filter-start', '2026-01-10');
  await page.fill('#filter-end', '2026-02-14');
  await settle(page);
  assert.deepEqual(await shownDescriptions(page), ['Alpine Grocer 2026-01-17', 'City Water 2026-01-28', 'Alpine Grocer 2026-02-02', 'Book Nook 2026-02-14']);

  await page.selectOption('#filter-category', 'Groceries');
  await settle(page);
  assert.deepEqual(await shownDescriptions(page), ['Alpine Grocer 2026-01-17', 'Alpine Grocer 2026-02-02']);
  await page.selectOption('#filter-category', 'uncategorized');
  await settle(page);
  assert.deepEqual(await shownDescriptions(page), ['Book Nook 2026-02-14']);

  await page.click('#filter-reset');
  await page.check('#filter-review');
  await settle(page);
  assert.deepEqual(await shownDescriptions(page), ['Harbor Ferry 2026-01-09', 'City Water 2026-01-28']);
  assert.equal(await page.$$eval('#grid-body .grid-row .flag-badge', (b) => b.length), 2);
  await page.uncheck('#filter-review');

  await page.check('#filter-grouped');
  await settle(page);
  const groups = await page.$$eval('#grid-body .group-row', (g) => g.map((x) => x.textContent));
  assert.deepEqual(groups, ['january.csv 4 rows', 'february.csv 3 rows']);
  assert.equal(await page.getAttribute('#grid', 'aria-rowcount'), String(7 + 2 + 1));
  // the keys pass over the group heads
  await page.focus('#grid');
  await page.keyboard.press('End');
  assert.equal(await page.textContent('#detail-desc'), 'City Water');
  await page.keyboard.press('Home');
  assert.equal(await page.textContent('#detail-desc'), 'Alpine Grocer');
  await page.uncheck('#filter-grouped');
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('export writes the full workbook or the visible rows, as CSV or XLSX, under the server\'s file name', async () => {
  const page = await openPage(browser, server);
  await page.waitForSelector('#grid-body .grid-row');

  const full = await exportAs(page, 'full', 'csv');
  assert.equal(full.name, 'tallowmere_review_full_export.csv');
  const fullRows = parseCsv(fs.readFileSync(full.file, 'utf8'));
  assert.equal(fullRows.length, 7);
  assert.deepEqual(fullRows.map((r) => r.description), [...JANUARY, ...FEBRUARY].map((r) => r.description));

  // visible rows: the filters and the chosen file go with the request
  await page.fill('#filter-query', 'water');
  await settle(page);
  const view = await exportAs(page, 'view', 'xlsx');
  assert.equal(view.name, 'tallowmere_review_filtered_export.xlsx');
  const viewRows = readXlsx(view.file);
  assert.deepEqual(viewRows.map((r) => `${r.description} ${r.post_date}`), ['City Water 2026-01-28', 'City Water 2026-02-27']);

  await page.click('#file-list .file-main:has-text("february.csv")');
  await page.fill('#filter-query', '');
  await page.check('#filter-review');
  await page.uncheck('#filter-review');
  await settle(page);
  const oneFile = await exportAs(page, 'view', 'csv');
  assert.equal(oneFile.name, 'tallowmere_review_filtered_export.csv');
  assert.deepEqual(parseCsv(fs.readFileSync(oneFile.file, 'utf8')).map((r) => r.description), FEBRUARY.map((r) => r.description));

  // the full workbook ignores the filters
  await page.fill('#filter-query', 'nothing matches this');
  await settle(page);
  const fullXlsx = await exportAs(page, 'full', 'xlsx');
  assert.equal(fullXlsx.name, 'tallowmere_review_full_export.xlsx');
  assert.equal(readXlsx(fullXlsx.file).length, 7);
  assert.match(await page.textContent('#toast'), /Exported 7 rows to tallowmere_review_full_export\.xlsx/);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});
