// Development stand-in for the review server: serves the page from web/ and a
// small in-memory version of the JSON API. Usage: node mock_server.mjs PORT [ROWS]
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');
const argv = process.argv.slice(2);
const port = argv.includes('--port') ? Number(argv[argv.indexOf('--port') + 1]) : Number(argv[0] || 8765);
const bigRows = Number(process.env.MOCK_ROWS || 0);

const WS = /[\t-\r\x1c-\x20\x85\xa0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+/g;
const norm = (s) => String(s ?? '').replace(/^[\t-\r\x1c-\x20\x85\xa0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+|[\t-\r\x1c-\x20\x85\xa0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+$/g, '').replace(WS, ' ');
const key = (s) => norm(String(s).toLowerCase());
const cmp = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

const BUILTIN = ['Entertainment', 'Fees & Interest', 'Food & Dining', 'Healthcare', 'Income', 'Investments', 'Mortgage & Rent', 'Shopping', 'Subscriptions', 'Transfers', 'Transportation', 'Travel', 'Utilities'];
let userRules = []; // {name, priority, patterns, terms}
const ruleDir = path.join(process.env.HOME || '/tmp', '.config/tallowmere/categories');
const slug = (n) => n.toLowerCase().replace(/[^a-z0-9]+/g, '_').replace(/^_+|_+$/g, '') || 'custom';
function writeRule(r) { fs.mkdirSync(ruleDir, { recursive: true }); fs.writeFileSync(path.join(ruleDir, slug(r.name) + '.yaml'), JSON.stringify(r)); }
const descs = ['STARBUCKS STORE 1234', 'PAYROLL ACME CORP', 'SHELL OIL 5541', 'NETFLIX.COM', 'CORNER GROCER', 'RENT MARCH', 'ATM WITHDRAWAL', '<img src=x onerror=alert(1)>', 'Coffee  Shop', 'coffee shop'];

function makeRow(file, i, parser, d) {
  const amount = Math.round((Math.sin(i * 7.3) * 200) * 100) / 100;
  const conf = i % 7 === 0 ? 0.62 : 0.93;
  return {
    statement_start: '2026-01-01', statement_end: '2026-01-31', account_number: '000123456789', account_last4: '6789',
    post_date: '2026-01-' + String(1 + (i % 28)).padStart(2, '0'), description: d ?? descs[i % descs.length], amount, balance: 1000 + i,
    direction: amount >= 0 ? 'credit' : 'debit', source_file: file, parser_id: parser, parser_version: '0.3.1', row_confidence: conf,
    review_flag: conf < 0.8 ? 'yes' : 'no', review_reason: conf < 0.8 ? 'low_confidence' : '', account_type: 'checking', category: '', note: '',
  };
}
function categorize(desc) {
  for (const r of userRules) for (const p of r.patterns) if (new RegExp(p, 'i').test(desc)) return r.name;
  if (/starbucks|coffee/i.test(desc)) return 'Food & Dining';
  if (/payroll/i.test(desc)) return 'Income';
  if (/shell oil/i.test(desc)) return 'Transportation';
  if (/netflix/i.test(desc)) return 'Entertainment';
  return '';
}
function fileEntry(name, rows, diag) {
  return Object.assign({ source_file: name, matched: true, selected_parser_id: 'checking_v1', selected_score: 0.95, selected_threshold: 0.8, row_count: rows.length, warning_messages: [], error_message: null, parser_candidates: [{ parser_id: 'checking_v1', score: 0.95, threshold: 0.8, selected: true }, { parser_id: 'card_v2', score: 0.1, threshold: 0.85, selected: false }] }, diag || {}, {
    rows: rows.map((r, i) => Object.assign(r, { category: r.category || categorize(r.description), row_id: name + '::' + i })),
  });
}
let session = { summary: {}, categories: [...BUILTIN], category_overrides: [], files: [] };
function summarize() {
  const f = session.files;
  session.summary = { total_files: f.length, matched_files: f.filter((x) => x.matched).length, unmatched_files: f.filter((x) => !x.matched).length, total_rows_exported: f.reduce((a, x) => a + x.row_count, 0), rows_flagged_for_review: f.reduce((a, x) => a + x.rows.filter((r) => r.review_flag === 'yes').length, 0) };
  // keep member order
  session = { summary: session.summary, categories: session.categories, category_overrides: session.category_overrides, files: session.files };
}
function addCat(n) { n = norm(n); if (n && !session.categories.includes(n)) { session.categories.push(n); session.categories.sort(cmp); } return n; }
if (process.env.MOCK_SAMPLE) {
  session.files.push(fileEntry('checking_2026_01.pdf', Array.from({ length: 60 }, (_, i) => makeRow('checking_2026_01.pdf', i, 'checking_v1'))));
  session.files.push(fileEntry('mystery.pdf', Array.from({ length: 5 }, (_, i) => makeRow('mystery.pdf', i, 'generic_fallback')), { matched: false, selected_parser_id: 'generic_fallback', selected_score: 0.4, selected_threshold: 0.85, warning_messages: ['Best parser card_v2 scored 0.40 below threshold 0.85.'], parser_candidates: [{ parser_id: 'card_v2', score: 0.4, threshold: 0.85, selected: false }] }));
  session.files.push(fileEntry('scan.pdf', [], { matched: false, selected_parser_id: null, selected_score: null, selected_threshold: null, warning_messages: ['Failed to extract PDF text.'], error_message: 'PDF has no text layer', parser_candidates: [] }));
}
if (bigRows) session.files.push(fileEntry('big.csv', Array.from({ length: bigRows }, (_, i) => makeRow('big.csv', i, 'imported', 'MERCHANT ' + (i % 5000))), { selected_parser_id: 'imported' }));
summarize();

const jobs = new Map();
const tpl = () => fs.readFileSync(path.join(root, 'web/review_app.html'), 'utf8');
function page() {
  const css = fs.readFileSync(path.join(root, 'web/review_app.css'), 'utf8');
  const js = fs.readFileSync(path.join(root, 'web/review_app.js'), 'utf8');
  const html = tpl().split('__INLINE_CSS__').join(css).split('__INLINE_JS__').join(js).split('__APP_VERSION__').join('dev');
  const h = (s) => "'sha256-" + crypto.createHash('sha256').update(s).digest('base64') + "'";
  return { html, csp: `default-src 'none'; script-src ${h(js)}; style-src ${h(css)}; img-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'` };
}
function send(res, status, obj) { const b = JSON.stringify(obj); res.writeHead(status, { 'Content-Type': 'application/json' }); res.end(b); }
function err(res, status, detail) { send(res, status, { detail }); }
function findRow(id) { for (const f of session.files) for (const r of f.rows) if (r.row_id === id) return r; return null; }
function editorList() {
  const list = BUILTIN.filter((n) => !userRules.some((u) => u.name === n)).map((n) => ({ name: n, priority: 60, terms: [], is_user_rule: false, user_patterns: [], hint_patterns: ['pattern-for-' + n.toLowerCase()] }));
  for (const u of userRules) list.push({ name: u.name, priority: u.priority, terms: u.terms || [], is_user_rule: true, user_patterns: u.terms ? [] : u.patterns, hint_patterns: BUILTIN.includes(u.name) ? ['pattern-for-' + u.name.toLowerCase()] : [] });
  return list.sort((a, b) => cmp(a.name.toLowerCase(), b.name.toLowerCase()));
}
function recat() { let n = 0; for (const f of session.files) for (const r of f.rows) { const c = categorize(r.description); if (c !== norm(r.category)) { r.category = c; n++; } } for (const o of session.category_overrides) for (const f of session.files) for (const r of f.rows) if (key(r.description) === key(o.description)) r.category = o.category; return n; }
function body(req) { return new Promise((resolve) => { let d = ''; req.on('data', (c) => (d += c)); req.on('end', () => { try { resolve(JSON.parse(d)); } catch { resolve(undefined); } }); }); }
function parseCsv(text) {
  const lines = text.split(/\r?\n/).filter((l) => l);
  const head = lines.shift().split(',');
  return lines.map((l) => { const cells = l.split(','); const o = {}; head.forEach((h, i) => (o[h] = cells[i] ?? '')); for (const k of ['amount', 'balance', 'row_confidence']) o[k] = o[k] === '' ? null : Number(o[k]); return o; });
}

http.createServer(async (req, res) => {
  const url = new URL(req.url, 'http://x');
  const p = url.pathname;
  if (p === '/') { const { html, csp } = page(); res.writeHead(200, Object.assign({ 'Content-Type': 'text/html; charset=utf-8', 'Content-Security-Policy': csp }, process.env.MOCK_XFO ? { 'X-Frame-Options': 'DENY' } : {})); return res.end(html); }
  if (p === '/logo.svg' || p === '/favicon.svg') { res.writeHead(200, { 'Content-Type': 'image/svg+xml' }); return res.end(fs.readFileSync(path.join(root, 'web/logo.svg'))); }
  if (p === '/api/session' && req.method === 'GET') return send(res, 200, session);
  if (p === '/api/session' && req.method === 'DELETE') { session = { summary: {}, categories: [], category_overrides: [], files: [] }; summarize(); return send(res, 200, session); }
  if (p === '/api/help' || p === '/api/readme') {
    const content = '# Tallowmere Help\n\nWelcome.\n\n- Use **Feedback** to send comments: feedback@example.org\n';
    return send(res, 200, { content, rendered_html: '<h1>Tallowmere Help</h1>\n<p>Welcome &lt;b&gt;.</p>\n<ul><li>Use <strong>Feedback</strong> to send comments: feedback@example.org</li></ul>' });
  }
  if (p === '/api/categories/editor') return send(res, 200, { categories: editorList() });
  if (p === '/api/export') {
    const format = url.searchParams.get('format') || 'csv';
    const mode = url.searchParams.get('export_mode') || 'full';
    if (format !== 'csv' && format !== 'xlsx') return err(res, 400, 'Unsupported export format.');
    const vs = url.searchParams.getAll('visible_source');
    const q = (url.searchParams.get('query') || '').toLowerCase().trim();
    let rows = [];
    for (const f of session.files) { if (vs.length && !vs.includes(f.source_file)) continue; for (const r of f.rows) { if (q && !(r.description.toLowerCase().includes(q) || r.post_date.includes(q) || r.note.toLowerCase().includes(q))) continue; if (url.searchParams.get('row_filter') === 'review' && r.review_flag !== 'yes') continue; rows.push(r); } }
    const name = `tallowmere_review_${mode === 'view' ? 'filtered_export' : 'full_export'}.${format}`;
    const csv = 'post_date,description,amount,category,note\n' + rows.map((r) => [r.post_date, r.description, r.amount, r.category, r.note].join(',')).join('\n') + '\n';
    res.writeHead(200, { 'Content-Type': 'text/csv; charset=utf-8', 'Content-Disposition': `attachment; filename="${name}"` });
    return res.end(csv);
  }
  const jm = /^\/api\/upload\/jobs\/(.+)$/.exec(p);
  if (jm) { const j = jobs.get(jm[1]); if (!j) return err(res, 404, 'Upload job not found.'); return send(res, 200, j); }
  if (req.method !== 'POST') return err(res, 404, 'Not Found');
  const b = await body(req);
  if (!b || typeof b !== 'object') return err(res, 422, [{ msg: 'body is not an object' }]);
  if (p === '/api/rows/update') {
    const id = norm(b.row_id || ''); if (!id) return err(res, 400, 'Row identifier is required.');
    if (b.category == null && b.note == null) return err(res, 400, 'Provide category and/or note to update.');
    if (b.note != null && [...norm(b.note)].length > 300) return err(res, 400, 'Note must be 300 characters or fewer.');
    if (b.category != null) addCat(b.category);
    const r = findRow(id); if (!r) return err(res, 404, 'Row not found.');
    if (b.category != null) r.category = norm(b.category);
    if (b.note != null) r.note = String(b.note).trim();
    summarize(); return send(res, 200, session);
  }
  if (p === '/api/rows/apply-category-rule') {
    const r = findRow(norm(b.row_id || '')); if (!r) return err(res, 404, 'Row not found.');
    const c = norm(b.category); if (!c) return err(res, 400, 'Category is required.');
    addCat(c); const k = key(r.description);
    session.category_overrides = session.category_overrides.filter((o) => key(o.description) !== k); session.category_overrides.push({ description: r.description, category: c });
    let n = 0; for (const f of session.files) for (const x of f.rows) if (key(x.description) === k) { x.category = c; n++; }
    return send(res, 200, { session, applied_count: n, description: r.description });
  }
  if (p === '/api/categories/save-rule') {
    const name = norm(b.name); if (!name) return err(res, 400, 'Category name is required.');
    const pats = (b.patterns || []).map((x) => x.trim()).filter((x) => x); if (!pats.length) return err(res, 400, 'At least one pattern is required.');
    for (const x of pats) { try { new RegExp(x); } catch (e) { return err(res, 400, `Invalid regex pattern '${x}': ${e.message}`); } }
    userRules = userRules.filter((u) => u.name !== name); userRules.push({ name, priority: b.priority ?? 65, patterns: pats }); writeRule(userRules[userRules.length - 1]);
    addCat(name); let n = 0; for (const f of session.files) for (const r of f.rows) if (!norm(r.category)) { const c = categorize(r.description); if (c) { r.category = c; n++; } }
    return send(res, 200, { session, applied_count: n });
  }
  if (p === '/api/categories/editor/save') {
    const name = norm(b.name); if (!name) return err(res, 400, 'Category name is required.');
    const terms = (b.terms || []).map((x) => x.trim()).filter((x) => x);
    userRules = userRules.filter((u) => u.name !== name); fs.mkdirSync(ruleDir, { recursive: true }); fs.writeFileSync(path.join(ruleDir, slug(name) + '.yaml'), terms.join('\n')); userRules.push({ name, priority: b.priority ?? 65, terms, patterns: terms.map((t) => t.replace(/[()[\]{}?*+\-|^$\\.&~# \t\n\r\v\f]/g, '\\$&')) });
    const n = recat(); session.categories = [...new Set([...BUILTIN, ...userRules.map((u) => u.name), ...session.files.flatMap((f) => f.rows.map((r) => norm(r.category)).filter((x) => x))])].sort(cmp);
    return send(res, 200, { session, categories: editorList(), updated_count: n });
  }
  if (p === '/api/categories/editor/delete') {
    const name = norm(b.name); if (!name) return err(res, 400, 'Category name is required.');
    if (!userRules.some((u) => u.name === name)) return err(res, 404, 'No user override found for that category.');
    userRules = userRules.filter((u) => u.name !== name); fs.rmSync(path.join(ruleDir, slug(name) + '.yaml'), { force: true }); const n = recat();
    return send(res, 200, { session, categories: editorList(), updated_count: n });
  }
  if (p === '/api/files/unload') {
    const name = norm(b.source_file || ''); if (!name) return err(res, 400, 'source_file is required.');
    const before = session.files.length; session.files = session.files.filter((f) => f.source_file !== name);
    if (before === session.files.length) return err(res, 404, 'File not found in current session.');
    summarize(); return send(res, 200, session);
  }
  if (p === '/api/upload') {
    if (!Array.isArray(b.files)) return err(res, 422, [{ msg: 'files is required' }]);
    if (!b.files.length) return err(res, 400, 'No files uploaded.');
    const id = crypto.randomUUID().replace(/-/g, '');
    const job = { job_id: id, status: 'queued', total_files: 0, prepared_files: 0, parsed_files: 0, progress: 0, loaded_count: 0, warnings: [], error: null, session: null };
    jobs.set(id, job);
    (async () => {
      const wait = (ms) => new Promise((r) => setTimeout(r, ms));
      await wait(200); job.status = 'running';
      const have = new Set(session.files.map((f) => f.source_file.toLowerCase()));
      const items = [];
      for (const it of b.files) {
        const name = it.name.split('/').pop();
        if (!/\.(pdf|csv|xlsx)$/i.test(name)) { job.status = 'failed'; job.error = 'Only PDF, CSV, or XLSX files are supported: ' + name; return; }
        if (have.has(name.toLowerCase())) { job.warnings.push('Skipped duplicate already in session: ' + name); continue; }
        have.add(name.toLowerCase()); items.push({ name, bytes: Buffer.from(it.content, 'base64') }); job.prepared_files++; await wait(100);
      }
      job.total_files = items.length;
      const results = [];
      for (const it of items) {
        await wait(300);
        if (it.name.endsWith('.csv')) {
          const text = it.bytes.toString('utf8');
          if (!text.startsWith('statement_start')) { job.status = 'failed'; job.error = 'CSV ledger has no header row: ' + it.name; job.progress = Math.round(job.parsed_files / job.total_files * 100); return; }
          const parsed = parseCsv(text);
          const badRow = parsed.find((r) => Number.isNaN(r.amount));
          if (badRow) { job.status = 'failed'; job.error = "could not convert string to float: 'twelve'"; return; }
          results.push(fileEntry(it.name, parsed, { selected_parser_id: 'imported', selected_score: 1, selected_threshold: 0, parser_candidates: [{ parser_id: 'imported', score: 1, threshold: 0, selected: true }] }));
        } else results.push(fileEntry(it.name, Array.from({ length: 12 }, (_, i) => makeRow(it.name, i, 'checking_v1'))));
        job.parsed_files++; job.progress = Math.round(job.parsed_files / job.total_files * 100);
      }
      session.files.push(...results); for (const f of results) for (const r of f.rows) addCat(r.category); summarize();
      job.loaded_count = results.length; job.session = JSON.parse(JSON.stringify(session)); job.status = 'completed';
    })();
    return send(res, 200, { job_id: id });
  }
  return err(res, 404, 'Not Found');
}).listen(port, '127.0.0.1', function () { console.log('Review app running at: http://127.0.0.1:' + this.address().port + '/'); });
process.on('SIGINT', () => process.exit(0));
