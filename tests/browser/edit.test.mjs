// Editing rows in place: category and note, apply to same description,
// Move to Uncategorized, keyboard-only work, text from the data shown as text,
// the server's refusals, and a server that goes away.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startServer, launchBrowser, openPage, allRows, visibleRows } from './lib/harness.mjs';
import { ledgerCsv } from './lib/ledger.mjs';

const XSS = '<img src=x onerror=alert(1)>';
let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  const job = await server.upload([{
    name: 'march.csv',
    content: ledgerCsv([
      { description: 'CORNER BAKERY 0041', post_date: '2026-03-01' },
      { description: 'HARBOR FERRY', post_date: '2026-03-02', row_confidence: 0.5 },
      { description: 'Corner  Bakery 0041', post_date: '2026-03-03' },
      { description: XSS, post_date: '2026-03-04', note: '<b>bold?</b>' },
      { description: 'corner bakery 0041 ', post_date: '2026-03-05' },
      { description: 'LIBRARY FINE', post_date: '2026-03-06', category: 'Fees & Interest' },
    ]),
  }]);
  assert.equal(job.status, 'completed', job.error);
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const rowSelector = (i) => `#grid-body .grid-row[aria-rowindex="${i + 2}"]`;

async function serverRow(description) {
  return allRows(await server.session()).find((r) => r.description === description);
}

test('category and note edits in place reach the server; same description takes the category in one step', async () => {
  const page = await openPage(browser, server);
  await page.waitForSelector(rowSelector(5));

  // category: type-ahead over the session's list, and a new name adds a category
  const started = Date.now();
  await page.click(`${rowSelector(0)} .c-cat`);
  await page.waitForSelector('.cell-editor[role="combobox"]');
  await page.keyboard.type('Fees');
  const options = await page.$$eval('#cat-listbox [role="option"]', (o) => o.map((x) => x.textContent));
  assert.equal(options[0], 'Fees & Interest');
  assert.ok(options.includes('Add “Fees”'));
  await page.fill('.cell-editor', 'Baked  Goods');
  await page.keyboard.press('Enter');
  await page.waitForFunction((sel) => document.querySelector(sel + ' .c-cat').textContent === 'Baked Goods', rowSelector(0));
  console.log(`edit shown after ${Date.now() - started} ms (with typing)`);
  await page.waitForFunction(() => /Category set to “Baked Goods”/.test(document.getElementById('row-message').textContent));
  const session = await server.session();
  assert.equal((await serverRow('CORNER BAKERY 0041')).category, 'Baked Goods');
  assert.ok(session.categories.includes('Baked Goods'));
  assert.ok(await page.$eval('#filter-category', (s) => [...s.options].some((o) => o.value === 'Baked Goods')));

  // the message offers the same category for the two rows with the same description
  const apply = page.locator('#row-message button');
  assert.equal(await apply.textContent(), 'Apply to all 3');
  await apply.click();
  await page.waitForFunction(() => /applied to 3 rows/.test(document.getElementById('row-message').textContent));
  const after = await server.session();
  assert.deepEqual(after.category_overrides, [{ description: 'CORNER BAKERY 0041', category: 'Baked Goods' }]);
  const shown = await visibleRows(page);
  assert.deepEqual(shown.filter((r) => /bakery/i.test(r.description)).map((r) => r.category), ['Baked Goods', 'Baked Goods', 'Baked Goods']);

  // note
  await page.click(`${rowSelector(1)} .c-note`);
  await page.keyboard.type('  paid twice? ');
  await page.keyboard.press('Enter');
  await page.waitForFunction((sel) => document.querySelector(sel + ' .c-note').textContent === 'paid twice?', rowSelector(1));
  await page.waitForFunction(() => document.getElementById('row-message').textContent === 'Note saved.');
  assert.equal((await serverRow('HARBOR FERRY')).note, 'paid twice?');

  // Move to Uncategorized
  await page.click(`${rowSelector(5)} .c-desc`);
  await page.click('#act-uncat');
  await page.waitForFunction((sel) => document.querySelector(sel + ' .c-cat').textContent === 'Uncategorized', rowSelector(5));
  await page.waitForFunction(() => /Moved to Uncategorized/.test(document.getElementById('row-message').textContent));
  assert.equal((await serverRow('LIBRARY FINE')).category, '');

  // Apply to same description from the details of the selected row
  await page.click(`${rowSelector(1)} .c-cat`);
  await page.keyboard.type('Transportation');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => /Category set/.test(document.getElementById('row-message').textContent));
  await page.click('#act-apply');
  await page.waitForFunction(() => /applied to 1 row /.test(document.getElementById('row-message').textContent));
  assert.equal((await server.session()).category_overrides.length, 2);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('text from the data shows as text, never as markup', async () => {
  const page = await openPage(browser, server);
  let alerted = false;
  page.on('dialog', async (d) => { alerted = true; await d.dismiss(); });
  await page.waitForSelector(rowSelector(3));
  assert.equal(await page.textContent(`${rowSelector(3)} .c-desc`), XSS);
  assert.equal(await page.textContent(`${rowSelector(3)} .c-note`), '<b>bold?</b>');
  assert.equal(await page.$$eval('#grid img, #grid b, #details img', (n) => n.length), 0);
  await page.click(`${rowSelector(3)} .c-date`);
  assert.equal(await page.textContent('#detail-desc'), XSS);
  await page.click(`${rowSelector(3)} .row-btn`);
  assert.equal(await page.inputValue('#rule-entries'), XSS);
  await page.click('#rule-cancel');
  await page.waitForTimeout(200);
  assert.equal(alerted, false);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('keyboard alone: search, move, edit the category and the note, cancel with Escape', async () => {
  const page = await openPage(browser, server);
  await page.waitForSelector(rowSelector(0));
  await page.keyboard.press('/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'filter-query');
  await page.keyboard.type('ferry');
  await page.waitForFunction(() => document.getElementById('grid').getAttribute('aria-rowcount') === '2');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.getElementById('grid').getAttribute('aria-rowcount') === '7');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'grid');
  assert.equal(await page.getAttribute('#grid', 'aria-activedescendant'), await page.getAttribute(rowSelector(0), 'id'));
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.getAttribute(rowSelector(2), 'aria-selected'), 'true');
  assert.equal(await page.getAttribute('#grid', 'aria-activedescendant'), await page.getAttribute(rowSelector(2), 'id'));

  // Escape leaves the row as it was
  await page.keyboard.press('Enter');
  await page.keyboard.type('Nothing Like This');
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.cell-editor'), null);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'grid');
  assert.equal(await page.textContent(`${rowSelector(2)} .c-cat`), 'Baked Goods');

  // type-ahead: the first match is taken with Enter
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.keyboard.type('entert');
  await page.keyboard.press('Enter');
  await page.waitForFunction((sel) => document.querySelector(sel + ' .c-cat').textContent === 'Entertainment', rowSelector(3));
  await page.keyboard.press('n');
  await page.keyboard.type('checked');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('row-message').textContent === 'Note saved.');
  const row = await serverRow(XSS);
  assert.equal(row.category, 'Entertainment');
  assert.equal(row.note, 'checked');

  // every control can be reached with Tab and shows where the focus is
  const seen = new Set();
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    const info = await page.evaluate(() => {
      const a = document.activeElement;
      const style = getComputedStyle(a);
      return {
        id: a.id || a.textContent.trim().slice(0, 30),
        body: a === document.body,
        outline: style.outlineStyle !== 'none' || style.boxShadow !== 'none',
        how: style.outlineStyle + ' ' + style.boxShadow + ' ' + a.matches(':focus-visible') + ' ' + a.matches(':focus') + ' ' + document.hasFocus(),
      };
    });
    seen.add(info.id);
    assert.ok(info.body || info.outline, 'focus is visible on ' + info.id + ' ' + info.how);
  }
  for (const id of ['choose-files', 'choose-folder', 'open-export', 'open-help', 'filter-query', 'grid', 'act-rule']) {
    assert.ok(seen.has(id), id + ' is reachable with Tab');
  }
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('refusals from the server are shown next to the edit, and the page goes on', async () => {
  const page = await openPage(browser, server);
  await page.waitForSelector(rowSelector(1));
  const before = (await serverRow('HARBOR FERRY')).note;
  await page.click(`${rowSelector(1)} .c-note`);
  await page.fill('.cell-editor', 'x'.repeat(301));
  await page.keyboard.press('Enter');
  await page.waitForSelector('.cell-error');
  assert.equal(await page.textContent('.cell-error'), 'Note must be 300 characters or fewer.');
  assert.match(await page.textContent('#row-message'), /Could not save the note: Note must be 300 characters or fewer\./);
  assert.equal(await page.textContent(`${rowSelector(1)} .c-note`), before);
  assert.equal((await serverRow('HARBOR FERRY')).note, before);
  // the refused text comes back in the editor, to be shortened; Escape drops it
  assert.equal(await page.inputValue('.cell-editor'), 'x'.repeat(301));
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.cell-editor'), null);

  // a rule with a broken pattern: the dialog says why and stays open
  await page.click(`${rowSelector(1)} .row-btn`);
  await page.fill('#rule-name', 'Ferries');
  await page.check('#rule-kind-patterns');
  await page.fill('#rule-entries', 'ferry(');
  await page.click('#rule-save');
  await page.waitForSelector('#rule-error:not([hidden])');
  assert.match(await page.textContent('#rule-error'), /^Invalid regex pattern 'ferry\(':/);
  assert.equal(await page.isVisible('#rule-dialog'), true);

  // a rule that cannot be written (a file stands where the rule directory goes): 500, shown in the dialog
  const rulesDir = path.join(server.home, '.config/tallowmere/categories');
  fs.mkdirSync(path.dirname(rulesDir), { recursive: true });
  fs.writeFileSync(rulesDir, 'not a directory');
  await page.check('#rule-kind-terms');
  await page.fill('#rule-entries', 'harbor ferry');
  await page.click('#rule-save');
  await page.waitForFunction(() => /^Failed to save rule: /.test(document.getElementById('rule-error').textContent));
  assert.equal(await page.isVisible('#rule-dialog'), true);
  fs.rmSync(rulesDir);
  await page.click('#rule-cancel');

  // the page still works
  await page.click(`${rowSelector(1)} .c-note`);
  await page.fill('.cell-editor', 'fine now');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('row-message').textContent === 'Note saved.');
  assert.equal((await serverRow('HARBOR FERRY')).note, 'fine now');
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('README and Help show the server\'s rendered documents in a frame that runs no script; Feedback gives the address', async () => {
  const page = await openPage(browser, server);
  const help = await server.json('/api/help');
  await page.click('#open-help');
  const frame = page.frameLocator('#doc-frame');
  assert.equal(await frame.locator('h1').first().textContent(), 'Tallowmere Help');
  assert.equal(await frame.locator('strong', { hasText: 'Choose Files' }).count(), 1);
  const sandbox = await page.getAttribute('#doc-frame', 'sandbox');
  assert.ok(sandbox !== null && !sandbox.includes('allow-scripts') && !sandbox.includes('allow-same-origin'));
  assert.equal(await frame.locator('script').count(), 0);
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#doc-dialog'), false);

  await page.click('#open-readme');
  await frame.locator('h1, h2, p').first().waitFor();
  assert.equal(await page.textContent('#doc-title'), 'README');
  await page.click('#doc-close');

  await page.click('#open-feedback');
  await page.waitForSelector('#feedback-link:not([hidden])');
  const address = /Use \*\*Feedback\*\* to send comments: (.*)$/m.exec(help.content)[1].trim();
  assert.equal(await page.textContent('#feedback-link'), address);
  assert.match(await page.getAttribute('#feedback-link', 'href'), /^mailto:/);
  await page.click('#feedback-close');
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('a server that goes away gives one clear banner', async () => {
  const page = await openPage(browser, server);
  await page.waitForSelector(rowSelector(1));
  await server.stop();
  page.problems.length = 0;
  await page.click(`${rowSelector(1)} .c-note`);
  await page.fill('.cell-editor', 'lost');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#banner:not([hidden])');
  assert.match(await page.textContent('#banner'), /review server is not answering/);
  await page.click('#open-help');
  await page.waitForSelector('#doc-error:not([hidden])');
  await page.click('#doc-close');
  assert.equal(await page.$$eval('[role="alert"]:not([hidden])', (n) => n.filter((x) => x.id === 'banner').length), 1);
  assert.equal(await page.$('.cell-error'), null);
  assert.equal(await page.textContent('#row-message'), '');
  await page.context().close();
});
