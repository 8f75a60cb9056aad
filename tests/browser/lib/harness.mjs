// Shared set-up of the browser tests: a real `tallowmere review` on a free
// loopback port with a throw-away HOME, and Debian's chromium driven by
// playwright-core. A test file that cannot run here (no chromium, no
// node_modules, no program) exits with 77, which CTest counts as skipped.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

export const HERE = path.dirname(fileURLToPath(import.meta.url));
export const BROWSER_DIR = path.resolve(HERE, '..');
export const REPO = path.resolve(BROWSER_DIR, '../..');
export const CHROMIUM = process.env.TALLOWMERE_CHROMIUM || '/usr/bin/chromium';
export const BINARY = process.env.TALLOWMERE_BINARY || path.join(REPO, 'build/tallowmere');
export const SCREENSHOT_DIR = process.env.TALLOWMERE_SCREENSHOTS || path.join(REPO, 'build/screenshots');
export const STATEMENTS = path.join(REPO, 'examples/statements');

function skip(why) {
  process.stdout.write('SKIP: ' + why + '\n');
  process.exit(77);
}

if (!fs.existsSync(path.join(BROWSER_DIR, 'node_modules/playwright-core'))) {
  skip('playwright-core is not installed (run npm ci in tests/browser)');
}
if (!fs.existsSync(CHROMIUM)) skip('no chromium at ' + CHROMIUM);
if (!fs.existsSync(BINARY)) skip('no tallowmere program at ' + BINARY);

const { chromium } = await import('playwright-core');

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Starts `tallowmere review --no-open` on a port the system picks and waits
// until the page answers. HOME is a fresh directory, so the user rule
// directory (~/.config/tallowmere/categories) lives there.
export async function startServer(options = {}) {
  const home = tempDir('tallowmere-browser-home-');
  const args = ['review', '--no-open', '--port', '0', '--registry', path.join(REPO, 'parser_registry')];
  if (options.input) args.push(options.input);
  const child = spawn(BINARY, args, {
    cwd: home,
    env: { ...process.env, HOME: home, TALLOWMERE_BIND_HOST: '127.0.0.1' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the review server did not start:\n' + out + err)), 60000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /Review app running at: (http:\/\/\S+\/)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error('the review server ended with ' + code + ':\n' + out + err));
    });
  });
  for (let i = 0; i < 200; i++) {
    try {
      const resp = await fetch(url);
      if (resp.ok) break;
    } catch (e) {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  const server = {
    url,
    home,
    child,
    stderr: () => err,
    async json(route, init) {
      const resp = await fetch(new URL(route, url), init);
      const text = await resp.text();
      if (!resp.ok) throw new Error(route + ' answered ' + resp.status + ': ' + text);
      return JSON.parse(text);
    },
    session() {
      return this.json('/api/session');
    },
    async upload(files) {
      const body = { files: files.map((f) => ({ name: f.name, content: Buffer.from(f.content).toString('base64') })) };
      const { job_id: id } = await this.json('/api/upload', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      });
      for (;;) {
        const job = await this.json('/api/upload/jobs/' + id);
        if (job.status === 'completed' || job.status === 'failed') return job;
        await new Promise((r) => setTimeout(r, 100));
      }
    },
    async stop() {
      if (child.exitCode === null) {
        const ended = new Promise((r) => child.once('exit', r));
        child.kill('SIGINT');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await ended;
        clearTimeout(timer);
      }
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
  return server;
}

// playwright-core gives each launch a fresh --user-data-dir of its own and
// removes it on close.
export async function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--disable-dev-shm-usage',
    ],
  });
}

// A page at the given size that fails the test on any script error or any
// request that leaves the review server.
export async function openPage(browser, server, viewport = { width: 1366, height: 768 }) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  const page = await context.newPage();
  page.problems = [];
  page.on('pageerror', (e) => page.problems.push('page error: ' + e.message));
  page.on('console', (m) => {
    if (m.type() === 'error' && !/status of (400|404|422|500)/.test(m.text())) page.problems.push('console: ' + m.text());
  });
  page.on('request', (req) => {
    const u = req.url();
    if (!u.startsWith(server.url) && !u.startsWith('blob:') && !u.startsWith('data:') && u !== 'about:srcdoc') {
      page.problems.push('request outside the server: ' + u);
    }
  });
  await page.goto(server.url);
  await page.waitForSelector('#grid');
  return page;
}

export async function screenshot(page, name) {
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
  const size = page.viewportSize();
  const file = path.join(SCREENSHOT_DIR, `${name}-${size.width}x${size.height}.png`);
  await page.screenshot({ path: file });
  return file;
}

// The table's rows as the page shows them (only those in the DOM).
export async function visibleRows(page) {
  return page.$$eval('#grid-body .grid-row', (rows) => rows
    .map((r) => ({
      index: Number(r.getAttribute('aria-rowindex')),
      description: r.querySelector('.c-desc').textContent,
      category: r.querySelector('.c-cat').textContent,
      note: r.querySelector('.c-note').textContent,
      flagged: !!r.querySelector('.flag-badge'),
    }))
    .sort((a, b) => a.index - b.index));
}

// Runs the action that starts an upload and waits until the page shows how
// that upload ended; gives the upload panel's title.
export async function uploadAndWait(page, action) {
  const before = Number(await page.getAttribute('#upload-panel', 'data-upload') || 0);
  await action();
  await page.waitForFunction((n) => {
    const panel = document.getElementById('upload-panel');
    const t = document.getElementById('upload-title').textContent;
    return Number(panel.dataset.upload || 0) > n && /^(Loaded|No new files|Loading failed|Nothing to load)/.test(t);
  }, before, { timeout: 120000 });
  return page.textContent('#upload-title');
}

export function allRows(session) {
  return session.files.flatMap((f) => f.rows);
}
