// Loading files into the console: the file chooser, the folder chooser and
// drag-and-drop; the upload's progress; the file drawer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startServer, launchBrowser, openPage, STATEMENTS, tempDir, uploadAndWait } from './lib/harness.mjs';
import { ledgerCsv } from './lib/ledger.mjs';

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// Samples the progress bar until the upload ends.
async function followProgress(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const seen = [];
    const tick = () => {
      const now = Number(document.getElementById('upload-progress').getAttribute('aria-valuenow'));
      if (seen[seen.length - 1] !== now) seen.push(now);
      const title = document.getElementById('upload-title').textContent;
      if (/^(Loaded|No new files|Loading failed)/.test(title)) resolve({ seen, title });
      else setTimeout(tick, 20);
    };
    tick();
  }));
}

test('files chosen with Choose Files load with progress and show in the drawer', async () => {
  const page = await openPage(browser, server);
  assert.equal(await page.isVisible('#empty-state'), true);
  assert.match(await page.textContent('#empty-title'), /Load statements/);

  const chooser = page.waitForEvent('filechooser');
  await page.click('#choose-files');
  const picked = ['card_2026_01.pdf', 'card_2026_02.pdf'];
  await (await chooser).setFiles(picked.map((n) => path.join(STATEMENTS, n)));
  await page.waitForSelector('#upload-panel:not([hidden])');
  const { seen, title } = await followProgress(page);
  assert.equal(title, 'Loaded 2 files');
  for (let i = 1; i < seen.length; i++) assert.ok(seen[i] >= seen[i - 1], 'progress never goes back: ' + seen);
  assert.equal(seen[seen.length - 1], 100);
  assert.match(await page.textContent('#upload-counts'), /Parsed 2 of 2 files/);

  const session = await server.session();
  assert.deepEqual(session.files.map((f) => f.source_file), picked);
  const total = session.summary.total_rows_exported;
  assert.ok(total > 0);
  assert.equal(await page.textContent('#sum-rows'), String(total));
  assert.equal(await page.getAttribute('#grid', 'aria-rowcount'), String(total + 1));

  // the drawer: every file with its match status; choosing one limits the table
  const names = await page.$$eval('#file-list .file-name', (n) => n.map((x) => x.textContent));
  assert.deepEqual(names, ['All files', ...picked]);
  const chips = await page.$$eval('#file-list .status-chip', (n) => n.map((x) => x.textContent));
  assert.deepEqual(chips, ['Matched', 'Matched']);
  await page.click('#file-list .file-main:has-text("card_2026_02.pdf")');
  const card = session.files[1];
  assert.equal(await page.textContent('#table-scope'), 'card_2026_02.pdf');
  assert.equal(await page.getAttribute('#grid', 'aria-rowcount'), String(card.rows.length + 1));
  const firstDescription = await page.textContent('#grid-body [aria-rowindex="2"] .c-desc');
  assert.equal(firstDescription, card.rows[0].description);
  await page.click('#file-list .file-main:has-text("All files")');
  assert.equal(await page.textContent('#table-scope'), 'All files');
  assert.equal(await page.getAttribute('#grid', 'aria-rowcount'), String(total + 1));

  // loading a file again is skipped with a warning the page shows
  const again = page.waitForEvent('filechooser');
  await page.click('#choose-files');
  await (await again).setFiles([path.join(STATEMENTS, 'card_2026_01.pdf')]);
  await page.waitForFunction(() => document.getElementById('upload-title').textContent === 'No new files loaded');
  assert.match(await page.textContent('#upload-warnings'), /Skipped duplicate already in session: card_2026_01\.pdf/);

  // unloading a file asks first, then the server drops it
  await page.click('button[aria-label="Unload card_2026_01.pdf"]');
  await page.click('#confirm-ok');
  await page.waitForFunction(() => document.querySelectorAll('#file-list .file-item').length === 2);
  assert.deepEqual((await server.session()).files.map((f) => f.source_file), ['card_2026_02.pdf']);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('Choose Folder loads every statement and ledger of a folder and leaves other files out', async () => {
  const dir = tempDir('tallowmere-folder-');
  fs.copyFileSync(path.join(STATEMENTS, 'brokerage_2026_01.pdf'), path.join(dir, 'brokerage_2026_01.pdf'));
  fs.mkdirSync(path.join(dir, 'older'));
  fs.writeFileSync(path.join(dir, 'older', 'december.csv'), ledgerCsv([{ description: 'DECEMBER RENT' }, { description: 'DECEMBER POWER' }]));
  fs.writeFileSync(path.join(dir, 'notes.txt'), 'not a statement');
  const page = await openPage(browser, server);
  const before = (await server.session()).files.length;
  assert.equal(await uploadAndWait(page, async () => {
    const chooser = page.waitForEvent('filechooser');
    await page.click('#choose-folder');
    await (await chooser).setFiles(dir);
  }), 'Loaded 2 files');
  assert.match(await page.textContent('#upload-warnings'), /Left out 1 file that is not PDF, CSV or XLSX: notes\.txt/);
  const files = (await server.session()).files.map((f) => f.source_file);
  assert.equal(files.length, before + 2);
  assert.ok(files.includes('brokerage_2026_01.pdf') && files.includes('december.csv'));
  await page.waitForSelector('#file-list .file-main:has-text("december.csv") .chip-imported');
  fs.rmSync(dir, { recursive: true, force: true });
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

async function dropFiles(page, files) {
  const transfer = await page.evaluateHandle((list) => {
    const dt = new DataTransfer();
    for (const f of list) dt.items.add(new File([f.text], f.name, { type: f.type }));
    return dt;
  }, files);
  await page.dispatchEvent('body', 'dragenter', { dataTransfer: transfer });
  await page.dispatchEvent('body', 'dragover', { dataTransfer: transfer });
  return transfer;
}

test('files dropped anywhere on the page load; a failed upload says why and changes nothing', async () => {
  const page = await openPage(browser, server);
  const transfer = await dropFiles(page, [{ name: 'dropped.csv', type: 'text/csv', text: ledgerCsv([{ description: 'DROPPED ONE' }, { description: 'DROPPED TWO' }]) }]);
  assert.equal(await page.isVisible('#drop-zone'), true, 'the drop zone shows while dragging');
  assert.equal(await uploadAndWait(page, async () => {
    await page.dispatchEvent('#grid', 'drop', { dataTransfer: transfer });
    assert.equal(await page.isVisible('#drop-zone'), false);
  }), 'Loaded 1 file');
  await page.waitForSelector('#file-list .file-main:has-text("dropped.csv")');
  const session = await server.session();
  assert.ok(session.files.some((f) => f.source_file === 'dropped.csv' && f.rows.length === 2));

  // a ledger whose amount is not a number fails the whole upload
  const bad = await dropFiles(page, [{ name: 'broken.csv', type: 'text/csv', text: ledgerCsv([{ amount: 'twelve' }]) }]);
  assert.equal(await uploadAndWait(page, () => page.dispatchEvent('body', 'drop', { dataTransfer: bad })), 'Loading failed');
  assert.equal(await page.isVisible('#upload-error'), true);
  assert.match(await page.textContent('#upload-error'), /twelve/);
  assert.equal((await server.session()).files.length, session.files.length);
  assert.equal(await page.$('#file-list .file-main:has-text("broken.csv")'), null);

  // a file unloaded behind the page's back: the server's 404 is shown, and the page catches up
  await server.json('/api/files/unload', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ source_file: 'dropped.csv' }) });
  await page.click('button[aria-label="Unload dropped.csv"]');
  await page.click('#confirm-ok');
  await page.waitForFunction(() => /Could not unload dropped\.csv: File not found in current session\./.test(document.getElementById('toast').textContent));
  await page.waitForFunction(() => !document.querySelector('button[aria-label="Unload dropped.csv"]'));
  assert.deepEqual(page.problems, []);
  await page.context().close();
});
