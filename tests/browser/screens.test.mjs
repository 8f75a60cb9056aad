// Screenshots of the console's main states at two window sizes, into
// build/screenshots/, with a check that nothing is cut off or overlaps.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { startServer, launchBrowser, openPage, screenshot, STATEMENTS, uploadAndWait } from './lib/harness.mjs';
import { ledgerCsv } from './lib/ledger.mjs';

const SIZES = [{ width: 1366, height: 768 }, { width: 1920, height: 1080 }];
let server;
let browser;
const pages = [];

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  for (const viewport of SIZES) pages.push(await openPage(browser, server, viewport));
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// Every visible control lies inside the window, and no two overlap.
async function checkLayout(page, state) {
  const problems = await page.evaluate(() => {
    const out = [];
    const doc = document.documentElement;
    if (doc.scrollWidth > window.innerWidth + 1) out.push('the page scrolls sideways: ' + doc.scrollWidth);
    const visible = (n) => {
      const r = n.getBoundingClientRect();
      const s = getComputedStyle(n);
      return r.width > 0 && r.height > 0 && s.visibility !== 'hidden' && !n.closest('[hidden]') && !(n.closest('dialog') && !n.closest('dialog').open);
    };
    const open = document.querySelector('dialog[open]');
    const scope = open || document;
    const controls = [...scope.querySelectorAll('button, input:not([type="file"]), select, textarea, .summary-item, .table-meta > *')]
      .filter(visible)
      .filter((n) => !n.closest('#grid-body') && !n.closest('.file-list') && !n.closest('.editor-list'));
    for (const n of controls) {
      const r = n.getBoundingClientRect();
      if (r.left < -1 || r.top < -1 || r.right > window.innerWidth + 1 || r.bottom > window.innerHeight + 1) {
        out.push('cut off: ' + (n.id || n.textContent.trim().slice(0, 30)) + ` ${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.right)},${Math.round(r.bottom)}`);
      }
    }
    for (let i = 0; i < controls.length; i++) {
      for (let j = i + 1; j < controls.length; j++) {
        const a = controls[i].getBoundingClientRect();
        const b = controls[j].getBoundingClientRect();
        if (controls[i].contains(controls[j]) || controls[j].contains(controls[i])) continue;
        if (controls[i].closest('label') && controls[i].closest('label') === controls[j].closest('label')) continue;
        const overlap = Math.min(a.right, b.right) - Math.max(a.left, b.left) > 1 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1;
        if (overlap) out.push('overlap: ' + (controls[i].id || controls[i].textContent.trim().slice(0, 20)) + ' / ' + (controls[j].id || controls[j].textContent.trim().slice(0, 20)));
      }
    }
    return out;
  });
  assert.deepEqual(problems, [], state + ' at ' + page.viewportSize().width);
}

// Text against its background meets WCAG AA: 4.5:1, or 3:1 for large text.
async function checkContrast(page, state) {
  const problems = await page.evaluate(() => {
    const parse = (c) => {
      const m = /rgba?\(([^)]+)\)/.exec(c);
      if (!m) return null;
      const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
      return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
    };
    const over = (top, under) => ({
      r: top.r * top.a + under.r * (1 - top.a),
      g: top.g * top.a + under.g * (1 - top.a),
      b: top.b * top.a + under.b * (1 - top.a),
      a: 1,
    });
    const background = (node) => {
      const layers = [];
      for (let n = node; n && n.nodeType === 1; n = n.parentElement) {
        const c = parse(getComputedStyle(n).backgroundColor);
        if (c && c.a > 0) {
          layers.push(c);
          if (c.a >= 1) break;
        }
        if (n.tagName === 'DIALOG' && n.open) break;
      }
      let color = { r: 255, g: 255, b: 255, a: 1 };
      for (let i = layers.length - 1; i >= 0; i--) color = over(layers[i], color);
      return color;
    };
    const lum = (c) => {
      const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
      return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b);
    };
    const out = [];
    const open = document.querySelector('dialog[open]');
    const walker = document.createTreeWalker(open || document.body, NodeFilter.SHOW_TEXT);
    const seen = new Set();
    for (let t = walker.nextNode(); t; t = walker.nextNode()) {
      const node = t.parentElement;
      if (!t.textContent.trim() || seen.has(node)) continue;
      seen.add(node);
      const rect = node.getBoundingClientRect();
      const style = getComputedStyle(node);
      if (!rect.width || !rect.height || style.visibility === 'hidden' || node.closest('[hidden]') || node.closest('.visually-hidden')) continue;
      if (node.closest('button:disabled, option, select, script, style')) continue;
      if (node.closest('dialog') && !node.closest('dialog').open) continue;
      const fg = over(parse(style.color), background(node));
      const bg = background(node);
      const ratio = (Math.max(lum(fg), lum(bg)) + 0.05) / (Math.min(lum(fg), lum(bg)) + 0.05);
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      if (ratio < (large ? 3 : 4.5)) out.push(`${ratio.toFixed(2)} for "${t.textContent.trim().slice(0, 30)}" (${style.color} on rgb(${Math.round(bg.r)},${Math.round(bg.g)},${Math.round(bg.b)}))`);
    }
    return out;
  });
  assert.deepEqual(problems, [], 'contrast in ' + state);
}

async function each(state, action) {
  for (const page of pages) {
    if (action) await action(page);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await checkLayout(page, state);
    await checkContrast(page, state);
    await screenshot(page, state);
  }
}

test('the main states hold their layout at 1366x768 and 1920x1080', async () => {
  await each('empty');
  await each('dragging', async (page) => {
    const dt = await page.evaluateHandle(() => {
      const t = new DataTransfer();
      t.items.add(new File(['x'], 'statement.pdf', { type: 'application/pdf' }));
      return t;
    });
    await page.dispatchEvent('body', 'dragenter', { dataTransfer: dt });
    assert.equal(await page.isVisible('#drop-zone'), true);
  });
  for (const page of pages) {
    const dt = await page.evaluateHandle(() => new DataTransfer());
    await page.dispatchEvent('body', 'dragleave', { dataTransfer: dt });
    await page.evaluate(() => { document.getElementById('drop-zone').hidden = true; });
  }

  const names = ['brokerage_2026_01.pdf', 'card_2026_01.pdf', 'card_2026_02.pdf', 'credit_union_2026_01.pdf'];
  const page = pages[0];
  assert.equal(await uploadAndWait(page, async () => {
    const chooser = page.waitForEvent('filechooser');
    await page.click('#choose-files');
    await (await chooser).setFiles(names.map((n) => path.join(STATEMENTS, n)));
  }), `Loaded ${names.length} files`);
  const job = await server.upload([
    { name: 'scanned.pdf', content: 'not really a PDF' },
    { name: 'november.csv', content: ledgerCsv([{ description: '<img src=x onerror=alert(1)>', row_confidence: 0.5, note: 'shown as text' }]) },
  ]);
  assert.equal(job.status, 'completed', job.error);
  await each('loaded', async (p) => {
    await p.reload();
    await p.waitForSelector('#grid-body .grid-row');
    await p.click('#grid-body .grid-row[aria-rowindex="3"] .c-desc');
  });

  await each('file', async (p) => {
    await p.click('#file-list .file-main:has-text("card_2026_01.pdf")');
    await p.click('#grid-body .grid-row[aria-rowindex="4"] .c-desc');
  });
  await each('drawer', async (p) => {
    await p.click('#file-list .file-main:has-text("credit_union_2026_01.pdf")');
    await p.click('#file-list .file-item.active summary');
    await p.click('#file-list .file-main:has-text("credit_union_2026_01.pdf")');
    await p.check('#filter-review');
    await p.click('#grid-body .grid-row[aria-rowindex="2"] .c-cat');
    await p.keyboard.type('tr');
  });
  await each('grouped', async (p) => {
    await p.keyboard.press('Escape');
    await p.uncheck('#filter-review');
    await p.click('#file-list .file-main:has-text("All files")');
    await p.check('#filter-grouped');
    await p.fill('#filter-query', 'café');
  });
  for (const p of pages) {
    await p.uncheck('#filter-grouped');
    await p.fill('#filter-query', '');
  }

  await each('editor', async (p) => {
    await p.click('#open-editor');
    await p.click('#editor-list li:has-text("Food & Dining")');
  });
  await each('rule', async (p) => {
    await p.click('#editor-close');
    await p.click('#grid-body .grid-row[aria-rowindex="4"] .row-btn');
  });
  await each('export', async (p) => {
    await p.click('#rule-cancel');
    await p.click('#open-export');
  });
  await each('help', async (p) => {
    await p.click('#export-cancel');
    await p.click('#open-help');
    await p.frameLocator('#doc-frame').locator('h1').waitFor();
  });
  await each('errors', async (p) => {
    await p.click('#doc-close');
    const bad = await p.evaluateHandle(() => {
      const t = new DataTransfer();
      t.items.add(new File(['description,amount\r\nBROKEN,twelve\r\n'], 'broken.csv', { type: 'text/csv' }));
      return t;
    });
    await uploadAndWait(p, () => p.dispatchEvent('body', 'drop', { dataTransfer: bad }));
    await p.click('#grid-body .grid-row[aria-rowindex="2"] .c-note');
    await p.fill('.cell-editor', 'n'.repeat(301));
    await p.keyboard.press('Enter');
    await p.waitForSelector('.cell-error');
  });

  await server.stop();
  await each('lost', async (p) => {
    await p.click('#open-feedback');
    await p.waitForFunction(() => /Could not load/.test(document.getElementById('feedback-text').textContent));
    await p.click('#feedback-close');
    await p.waitForSelector('#banner:not([hidden])');
  });
  for (const p of pages) assert.deepEqual(p.problems.filter((x) => !/request outside|Failed to load resource/.test(x)), []);
});
