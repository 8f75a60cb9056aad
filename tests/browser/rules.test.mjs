// Category rules from the page: Save as Rule, then the category editor
// (list, edit terms, delete). Rule files land in the temporary HOME only.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startServer, launchBrowser, openPage, allRows } from './lib/harness.mjs';
import { ledgerCsv } from './lib/ledger.mjs';

let server;
let browser;
let rulesDir;

before(async () => {
  server = await startServer();
  rulesDir = path.join(server.home, '.config/tallowmere/categories');
  browser = await launchBrowser();
  const job = await server.upload([{
    name: 'gym.csv',
    content: ledgerCsv([
      { description: 'IRONWORKS GYM 0001' },
      { description: 'IRONWORKS GYM 0002' },
      { description: 'PAPER MILL SUPPLY' },
      { description: 'IRONWORKS GYM 0003', category: 'Shopping' },
      { description: 'PURE BARRE STUDIO' },
    ]),
  }]);
  assert.equal(job.status, 'completed', job.error);
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const rowSelector = (i) => `#grid-body .grid-row[aria-rowindex="${i + 2}"]`;
const categoriesByDescription = async () => Object.fromEntries(allRows(await server.session()).map((r) => [r.description, r.category]));

test('Save as Rule turns a description into a rule that rows without a category take', async () => {
  const page = await openPage(browser, server);
  await page.waitForSelector(rowSelector(4));
  await page.click(`${rowSelector(0)} .row-btn`);
  await page.waitForSelector('#rule-dialog[open]');
  assert.equal(await page.inputValue('#rule-entries'), 'IRONWORKS GYM 0001');
  assert.equal(await page.inputValue('#rule-priority'), '65');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'rule-name');
  await page.fill('#rule-name', 'Fitness');
  await page.fill('#rule-entries', 'ironworks gym');
  await page.click('#rule-save');
  await page.waitForFunction(() => !document.getElementById('rule-dialog').open);
  await page.waitForFunction(() => /Rule “Fitness” saved\. 2 rows without a category took it\./.test(document.getElementById('row-message').textContent));
  const shown = await page.$$eval('#grid-body .grid-row', (rows) => rows.map((r) => [r.querySelector('.c-desc').textContent, r.querySelector('.c-cat').textContent]));
  assert.deepEqual(Object.fromEntries(shown), {
    'IRONWORKS GYM 0001': 'Fitness',
    'IRONWORKS GYM 0002': 'Fitness',
    'PAPER MILL SUPPLY': 'Uncategorized',
    'IRONWORKS GYM 0003': 'Shopping',
    'PURE BARRE STUDIO': 'Uncategorized',
  });
  assert.deepEqual(await categoriesByDescription(), Object.fromEntries(shown.map(([d, c]) => [d, c === 'Uncategorized' ? '' : c])));
  assert.ok(fs.existsSync(path.join(rulesDir, 'fitness.yaml')), 'the rule file is in the user rule directory');
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('the category editor lists categories, edits terms and deletes a rule of the user', async () => {
  const page = await openPage(browser, server);
  await page.click('#open-editor');
  await page.waitForSelector('#editor-list li');
  const names = await page.$$eval('#editor-list .entry-name', (n) => n.map((x) => x.textContent));
  assert.ok(names.includes('Fitness') && names.includes('Food & Dining'), names.join(', '));
  assert.deepEqual([...names].sort((a, b) => a.toLowerCase().localeCompare(b.toLowerCase())), names);

  await page.fill('#editor-filter', 'fit');
  assert.deepEqual(await page.$$eval('#editor-list .entry-name', (n) => n.map((x) => x.textContent)), ['Fitness']);
  await page.click('#editor-list li:has-text("Fitness")');
  assert.equal(await page.inputValue('#editor-name'), 'Fitness');
  assert.equal(await page.inputValue('#editor-terms'), 'ironworks gym');
  assert.equal(await page.isVisible('#editor-delete'), true);

  // more terms: the whole session is categorised again
  await page.fill('#editor-terms', 'ironworks gym\npure barre');
  await page.click('#editor-save');
  await page.waitForFunction(() => /^Saved “Fitness”\./.test(document.getElementById('editor-status').textContent));
  let cats = await categoriesByDescription();
  assert.equal(cats['PURE BARRE STUDIO'], 'Fitness');
  assert.equal(cats['IRONWORKS GYM 0003'], 'Fitness');
  assert.match(fs.readFileSync(path.join(rulesDir, 'fitness.yaml'), 'utf8'), /pure barre/);

  // delete the rule: its rows lose the category
  await page.click('#editor-delete');
  await page.click('#confirm-ok');
  await page.waitForFunction(() => /^Deleted your rule “Fitness”\./.test(document.getElementById('editor-status').textContent));
  assert.equal(fs.existsSync(path.join(rulesDir, 'fitness.yaml')), false);
  await page.fill('#editor-filter', '');
  assert.equal(await page.$('#editor-list li:has-text("Fitness")'), null);
  cats = await categoriesByDescription();
  assert.equal(cats['PURE BARRE STUDIO'], '');
  await page.click('#editor-close');
  await page.waitForFunction(() => ![...document.querySelectorAll('#grid-body .c-cat')].some((c) => c.textContent === 'Fitness'));

  // a built-in category can be given terms of the user's own, and deleting them brings the built-in rule back
  await page.click('#open-editor');
  await page.click('#editor-list li:has-text("Shopping")');
  assert.equal(await page.isVisible('#editor-delete'), false);
  assert.equal(await page.isVisible('#editor-hints-wrap'), true);
  await page.fill('#editor-terms', 'paper mill');
  await page.click('#editor-save');
  await page.waitForFunction(() => /^Saved “Shopping”\./.test(document.getElementById('editor-status').textContent));
  assert.equal((await categoriesByDescription())['PAPER MILL SUPPLY'], 'Shopping');
  assert.equal(await page.isVisible('#editor-delete'), true);
  await page.click('#editor-delete');
  await page.click('#confirm-ok');
  await page.waitForFunction(() => /^Deleted your rule “Shopping”\. The built-in or registry rule of this name applies again\./.test(document.getElementById('editor-status').textContent));
  assert.equal(await page.isVisible('#editor-delete'), false);
  assert.equal((await categoriesByDescription())['PAPER MILL SUPPLY'], '');
  assert.deepEqual(page.problems, []);
  await page.context().close();
});
