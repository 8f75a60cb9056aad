/* Tallowmere review console: the page's script.
 *
 * The page keeps the whole session document in memory, filters and renders it
 * here (only the rows in view exist in the DOM), and talks to the local review
 * server's JSON API for every change. Text from the data always goes into the
 * page as text, never as markup.
 */
'use strict';

(function () {
  const ROW_H = 36;            // keep in step with --row-h in the style sheet
  const OVERSCAN = 10;
  const POLL_MS = 350;
  const PING_MS = 3000;
  const NOTE_MAX_LENGTH = 300;
  const SUPPORTED_EXTENSIONS = ['.pdf', '.csv', '.xlsx'];

  const $ = (id) => document.getElementById(id);

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  const numberFormat = new Intl.NumberFormat('en-US');
  const amountFormat = new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  const fmtInt = (n) => numberFormat.format(n);
  const plural = (n, one, many) => fmtInt(n) + ' ' + (n === 1 ? one : (many || one + 's'));

  // ---------------------------------------------------------------------------
  // Text rules the server applies, reproduced so that the page shows what the
  // server will store and filters exactly as the export does.

  // Python's str.isspace() set: Unicode white space plus U+001C..U+001F.
  const WS = '\\t\\n\\x0b\\x0c\\r\\x1c-\\x20\\x85\\xa0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000';
  const WS_RUN = new RegExp('[' + WS + ']+', 'g');
  const WS_EDGES = new RegExp('^[' + WS + ']+|[' + WS + ']+$', 'g');

  const pyStrip = (s) => String(s).replace(WS_EDGES, '');
  const normalizeCategory = (s) => pyStrip(s == null ? '' : s).replace(WS_RUN, ' ');
  const descriptionKey = (s) => normalizeCategory(String(s == null ? '' : s).toLowerCase());

  function compareCodePoints(a, b) {
    const ia = a[Symbol.iterator]();
    const ib = b[Symbol.iterator]();
    for (;;) {
      const x = ia.next();
      const y = ib.next();
      if (x.done || y.done) return x.done === y.done ? 0 : (x.done ? -1 : 1);
      const cx = x.value.codePointAt(0);
      const cy = y.value.codePointAt(0);
      if (cx !== cy) return cx < cy ? -1 : 1;
    }
  }

  // Plain terms become patterns with these characters escaped (Python's re.escape).
  const TERM_SPECIALS = new Set('()[]{}?*+-|^$\\.&~# \t\n\r\x0b\x0c');
  function escapeTerm(term) {
    let out = '';
    for (const ch of term) out += TERM_SPECIALS.has(ch) ? '\\' + ch : ch;
    return out;
  }
  // The plain text a pattern stands for when it is only an escaped term, else null.
  function termOfPattern(pattern) {
    let out = '';
    for (let i = 0; i < pattern.length; i++) {
      const ch = pattern[i];
      if (ch === '\\') {
        const next = pattern[i + 1];
        if (next === undefined || !TERM_SPECIALS.has(next)) return null;
        out += next;
        i++;
      } else if (TERM_SPECIALS.has(ch)) {
        return null;
      } else {
        out += ch;
      }
    }
    return out;
  }

  function fileExtension(name) {
    const dot = name.lastIndexOf('.');
    if (dot <= 0 || dot === name.length - 1) return '';
    return name.slice(dot).toLowerCase();
  }

  // ---------------------------------------------------------------------------
  // API access. Every failure becomes an ApiError whose message is fit to show.

  class ApiError extends Error {
    constructor(status, message) {
      super(message);
      this.status = status;
      this.network = status === 0;
    }
  }

  function describeDetail(detail) {
    if (typeof detail === 'string') return detail;
    if (Array.isArray(detail)) {
      return detail.map((d) => (d && typeof d === 'object' && d.msg) ? String(d.msg) : describeDetail(d)).join('; ');
    }
    if (detail && typeof detail === 'object') {
      if (typeof detail.message === 'string') return detail.message;
      return JSON.stringify(detail);
    }
    return String(detail);
  }

  async function errorFromResponse(resp) {
    let text = '';
    try { text = await resp.text(); } catch (e) { text = ''; }
    let detail;
    try {
      const parsed = JSON.parse(text);
      if (parsed && typeof parsed === 'object' && 'detail' in parsed) detail = parsed.detail;
    } catch (e) { detail = undefined; }
    if (detail !== undefined && detail !== null) {
      const message = describeDetail(detail);
      if (resp.status === 422) return new ApiError(422, 'The server did not accept the request: ' + message);
      return new ApiError(resp.status, message);
    }
    if (resp.status >= 500) {
      return new ApiError(resp.status, 'The server could not complete this (' + (pyStrip(text).slice(0, 200) || 'error ' + resp.status) + ').');
    }
    if (resp.status === 404) return new ApiError(404, 'The server does not know this request (404).');
    return new ApiError(resp.status, 'The request failed with status ' + resp.status + '.');
  }

  async function rawRequest(method, path, body, signal) {
    const init = { method, cache: 'no-store', headers: {}, signal };
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    let resp;
    try {
      resp = await fetch(path, init);
    } catch (e) {
      connection.lost();
      throw new ApiError(0, 'The review server cannot be reached.');
    }
    connection.ok();
    if (!resp.ok) throw await errorFromResponse(resp);
    return resp;
  }

  async function api(method, path, body) {
    const resp = await rawRequest(method, path, body);
    try {
      return await resp.json();
    } catch (e) {
      throw new ApiError(resp.status, 'The server sent an answer the page cannot read.');
    }
  }

  // One banner for a lost server, however many requests fail; a light ping
  // brings the page back once the server answers again.
  const connection = {
    down: false,
    timer: 0,
    lost() {
      if (this.down) return;
      this.down = true;
      const banner = $('banner');
      banner.textContent = 'The review server is not answering. Is "tallowmere review" still running? '
        + 'Changes cannot be saved until it is back; the page keeps trying.';
      banner.hidden = false;
      this.schedule();
    },
    ok() {
      if (!this.down) return;
      this.down = false;
      clearTimeout(this.timer);
      $('banner').hidden = true;
    },
    schedule() {
      clearTimeout(this.timer);
      this.timer = setTimeout(() => this.ping(), PING_MS);
    },
    async ping() {
      try {
        const resp = await fetch('/favicon.svg', { cache: 'no-store' });
        if (!resp.ok) throw new Error('not ready');
      } catch (e) {
        this.schedule();
        return;
      }
      this.ok();
      toast('Connection to the review server is back.');
      reloadSession();
    },
  };

  // ---------------------------------------------------------------------------
  // State

  const state = {
    doc: null,
    index: [],        // one entry per row: { row, fi, d (description lower), n (note lower), c (category normalised) }
    view: { file: null, query: '', start: '', end: '', category: 'all', review: false, grouped: false },
    filtered: [],     // index entries that pass the filters, in document order
    display: [],      // what the table shows: index entries and group headers
    selectedId: null,
    selectedEntry: null,
    mutationCount: 0,
    version: 0,       // changes whenever rows change, so that a cached filter result is not reused
    loading: false,   // the first rows of a large session are shown while the rest is read
  };

  function emptyDocument() {
    return {
      summary: { total_files: 0, matched_files: 0, unmatched_files: 0, total_rows_exported: 0, rows_flagged_for_review: 0 },
      categories: [],
      category_overrides: [],
      files: [],
    };
  }

  // Index entries carry forms of the row's texts that the filters compare,
  // each made the first time it is needed: a large session then shows its
  // first rows without working through every row first.
  function indexEntry(row, fi) {
    return { row, fi, d: undefined, n: undefined, c: undefined, k: undefined };
  }

  const textOf = (v) => (v == null ? '' : String(v));
  const descOf = (e) => (e.d !== undefined ? e.d : (e.d = textOf(e.row.description).toLowerCase()));
  const noteOf = (e) => (e.n !== undefined ? e.n : (e.n = textOf(e.row.note).toLowerCase()));
  const catOf = (e) => (e.c !== undefined ? e.c : (e.c = normalizeCategory(e.row.category)));
  const keyOf = (e) => (e.k !== undefined ? e.k : (e.k = descriptionKey(e.row.description)));

  // The row's category or note changed on the page.
  function reindexEntry(entry) {
    entry.n = undefined;
    entry.c = undefined;
    state.version++;
  }

  function adoptDocument(doc) {
    if (!doc || !Array.isArray(doc.files)) doc = emptyDocument();
    state.doc = doc;
    state.version++;
    const index = [];
    doc.files.forEach((file, fi) => {
      const rows = Array.isArray(file.rows) ? file.rows : [];
      for (let i = 0; i < rows.length; i++) index.push(indexEntry(rows[i], fi));
    });
    state.index = index;
    if (state.view.file !== null && !doc.files.some((f) => f.source_file === state.view.file)) {
      state.view.file = null;
    }
    state.selectedEntry = null;
    if (state.selectedId !== null) {
      state.selectedEntry = index.find((e) => e.row.row_id === state.selectedId) || null;
      if (!state.selectedEntry) state.selectedId = null;
    }
    renderSummary();
    renderDrawer();
    renderCategoryFilter();
    refilter({ keepScroll: true });
    warmIndex(index);
  }

  // Prepares the search forms of every row while the page is idle, so that
  // the first key typed into the search box does not pay for them.
  function warmIndex(index) {
    let i = 0;
    const idle = window.requestIdleCallback || ((f) => setTimeout(() => f({ timeRemaining: () => 8 }), 16));
    const step = (deadline) => {
      if (state.index !== index) return;
      while (i < index.length && deadline.timeRemaining() > 1) {
        const end = Math.min(index.length, i + 2000);
        for (; i < end; i++) {
          descOf(index[i]);
          noteOf(index[i]);
        }
      }
      if (i < index.length) idle(step);
    };
    idle(step);
  }

  async function reloadSession() {
    try {
      await loadSession();
    } catch (e) {
      if (!e.network) showRowMessage('Could not load the session: ' + e.message, 'error');
    }
  }

  // Reads the session document. A large one is shown as soon as its first
  // rows have arrived, and whole once it has been read and parsed.
  const PREVIEW_ROWS = 80;
  const PREVIEW_AFTER = 1000000;

  async function loadSession() {
    const resp = await rawRequest('GET', '/api/session');
    const size = Number(resp.headers.get('Content-Length') || 0);
    if (!resp.body || typeof TextDecoder === 'undefined' || (size && size < PREVIEW_AFTER)) {
      adoptDocument(await resp.json());
      return;
    }
    const reader = resp.body.getReader();
    const decoder = new TextDecoder();
    const parts = [];
    let head = '';
    let previewed = false;
    for (;;) {
      let chunk;
      try {
        chunk = await reader.read();
      } catch (e) {
        connection.lost();
        throw new ApiError(0, 'The review server cannot be reached.');
      }
      if (chunk.done) break;
      const text = decoder.decode(chunk.value, { stream: true });
      parts.push(text);
      if (!previewed) {
        head += text;
        const preview = previewDocument(head);
        if (preview) {
          previewed = true;
          head = '';
          state.loading = true;
          adoptDocument(preview);
          // let the first rows paint before the long parse below
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        } else if (head.length > 4 * PREVIEW_AFTER) {
          previewed = true;
          head = '';
        }
      }
    }
    parts.push(decoder.decode());
    let doc;
    try {
      doc = JSON.parse(parts.join(''));
    } catch (e) {
      state.loading = false;
      throw new ApiError(resp.status, 'The server sent an answer the page cannot read.');
    }
    state.loading = false;
    adoptDocument(doc);
  }

  // The document's members before `files`, and the first rows of the first
  // files, from the beginning of its JSON text; null while too little is there.
  function previewDocument(text) {
    const ws = (i) => {
      while (i < text.length && (text[i] === ' ' || text[i] === '\n' || text[i] === '\r' || text[i] === '\t')) i++;
      return i;
    };
    const stringEnd = (i) => {
      for (let j = i + 1; j < text.length; j++) {
        if (text[j] === '\\') j++;
        else if (text[j] === '"') return j + 1;
      }
      return -1;
    };
    const valueEnd = (i) => {
      if (i >= text.length) return -1;
      const c = text[i];
      if (c === '"') return stringEnd(i);
      if (c === '{' || c === '[') {
        let depth = 0;
        for (let j = i; j < text.length; j++) {
          const d = text[j];
          if (d === '"') {
            j = stringEnd(j);
            if (j < 0) return -1;
            j--;
          } else if (d === '{' || d === '[') depth++;
          else if (d === '}' || d === ']') {
            depth--;
            if (depth === 0) return j + 1;
          }
        }
        return -1;
      }
      let j = i;
      while (j < text.length && /[-+.0-9eEa-z]/.test(text[j])) j++;
      return j < text.length ? j : -1;
    };
    // reads "key": and gives [key, index of the value], or null
    const member = (i) => {
      i = ws(i);
      if (text[i] === ',') i = ws(i + 1);
      if (text[i] !== '"') return null;
      const end = stringEnd(i);
      if (end < 0) return null;
      const key = JSON.parse(text.slice(i, end));
      i = ws(end);
      if (text[i] !== ':') return null;
      return [key, ws(i + 1)];
    };
    let i = ws(0);
    if (text[i] !== '{') return null;
    i++;
    const doc = {};
    for (;;) {
      const m = member(i);
      if (!m) return null;
      i = m[1];
      if (m[0] === 'files') break;
      const end = valueEnd(i);
      if (end < 0) return null;
      doc[m[0]] = JSON.parse(text.slice(i, end));
      i = end;
    }
    if (text[i] !== '[') return null;
    i++;
    doc.files = [];
    let rows = 0;
    files: for (;;) {
      i = ws(i);
      if (text[i] === ',') i = ws(i + 1);
      if (text[i] !== '{') break;
      i++;
      const file = {};
      doc.files.push(file);
      for (;;) {
        i = ws(i);
        if (text[i] === '}') {
          i++;
          break;
        }
        const m = member(i);
        if (!m) break files;
        i = m[1];
        if (m[0] !== 'rows') {
          const end = valueEnd(i);
          if (end < 0) break files;
          file[m[0]] = JSON.parse(text.slice(i, end));
          i = end;
          continue;
        }
        if (text[i] !== '[') break files;
        i++;
        file.rows = [];
        for (;;) {
          i = ws(i);
          if (text[i] === ',') i = ws(i + 1);
          if (text[i] === ']') {
            i++;
            break;
          }
          const end = valueEnd(i);
          if (end < 0) break files;
          file.rows.push(JSON.parse(text.slice(i, end)));
          i = end;
          if (++rows >= PREVIEW_ROWS) break files;
        }
      }
    }
    if (rows < PREVIEW_ROWS) return null;
    for (const f of doc.files) if (!f.rows) f.rows = [];
    return Array.isArray(doc.categories) && doc.summary ? doc : null;
  }

  // ---------------------------------------------------------------------------
  // Filtering: the same tests, in the same order, as the server's row filter.

  function filterParams() {
    const v = state.view;
    return {
      query: v.query,
      row_filter: v.review ? 'review' : 'all',
      start_date: v.start,
      end_date: v.end,
      category_filter: v.category,
      visible_source: v.file === null ? null : v.file,
    };
  }

  // Typing more of the search text can only narrow the rows, so the previous
  // result is searched again instead of the whole session.
  let lastFilter = null;

  function computeFiltered() {
    const v = state.view;
    const files = state.doc ? state.doc.files : [];
    const q = pyStrip(v.query.toLowerCase());
    const k = pyStrip(v.category);
    const start = v.start;
    const end = v.end;
    const reviewOnly = v.review;
    const onlyUncategorized = k === 'uncategorized';
    const oneCategory = k !== '' && k !== 'all' && !onlyUncategorized;
    const activeFile = v.file;
    const rest = JSON.stringify([state.version, k, start, end, reviewOnly, activeFile]);
    let source = state.index;
    if (lastFilter && lastFilter.rest === rest && q.includes(lastFilter.q)) source = lastFilter.result;
    const out = [];
    for (let i = 0; i < source.length; i++) {
      const e = source[i];
      if (activeFile !== null && files[e.fi].source_file !== activeFile) continue;
      const row = e.row;
      if (q && !(descOf(e).includes(q) || textOf(row.post_date).includes(q) || noteOf(e).includes(q))) continue;
      if (reviewOnly && row.review_flag !== 'yes') continue;
      if (start && compareCodePoints(textOf(row.post_date), start) < 0) continue;
      if (end && compareCodePoints(textOf(row.post_date), end) > 0) continue;
      if (onlyUncategorized && catOf(e) !== '') continue;
      if (oneCategory && catOf(e) !== k) continue;
      out.push(e);
    }
    lastFilter = { rest, q, result: out };
    return out;
  }

  function buildDisplay(filtered) {
    if (!state.view.grouped) return filtered;
    const files = state.doc.files;
    const counts = new Map();
    for (const e of filtered) counts.set(e.fi, (counts.get(e.fi) || 0) + 1);
    const out = [];
    let last = -1;
    for (const e of filtered) {
      if (e.fi !== last) {
        out.push({ group: files[e.fi], count: counts.get(e.fi), fi: e.fi });
        last = e.fi;
      }
      out.push(e);
    }
    return out;
  }

  let refilterQueued = false;
  function scheduleRefilter() {
    if (refilterQueued) return;
    refilterQueued = true;
    requestAnimationFrame(() => {
      refilterQueued = false;
      refilter({ keepScroll: false });
    });
  }

  function refilter(opts) {
    if (!state.doc) return;
    state.filtered = computeFiltered();
    state.display = buildDisplay(state.filtered);
    if (!opts || !opts.keepScroll) grid.scrollTop = 0;
    renderTableMeta();
    renderRows(true);
    keepEditor();
    renderDetails();
  }

  // An answer from the server may replace the rows while a cell is being
  // edited: the editor stays with its row, or goes when the row is gone.
  function keepEditor() {
    if (!editor) return;
    const id = editor.entry.row.row_id;
    const i = state.display.findIndex((e) => !e.group && e.row.row_id === id);
    if (i < 0) {
      cancelEdit({ refocus: true });
      return;
    }
    editor.entry = state.display[i];
    editor.input.style.top = (i * ROW_H + 2) + 'px';
    if (editor.input.parentNode !== gridBody) gridBody.appendChild(editor.input);
  }

  // ---------------------------------------------------------------------------
  // Header, summary and filters

  function renderSummary() {
    const s = state.doc.summary || {};
    $('sum-files').textContent = fmtInt(s.total_files || 0);
    $('sum-matched').textContent = fmtInt(s.matched_files || 0);
    $('sum-unmatched').textContent = fmtInt(s.unmatched_files || 0);
    $('sum-rows').textContent = fmtInt(s.total_rows_exported || 0);
    $('sum-flagged').textContent = fmtInt(s.rows_flagged_for_review || 0);
  }

  function renderCategoryFilter() {
    const select = $('filter-category');
    const current = state.view.category;
    select.textContent = '';
    const add = (value, label) => {
      const opt = el('option', null, label);
      opt.value = value;
      select.appendChild(opt);
    };
    add('all', 'All categories');
    add('uncategorized', 'Uncategorized (no category)');
    let found = current === 'all' || current === 'uncategorized';
    for (const name of state.doc.categories || []) {
      // these two values mean "any" and "none" to the filter, so a category
      // of that exact name cannot be chosen here
      if (name === 'all' || name === 'uncategorized' || name === '') continue;
      add(name, name);
      if (name === current) found = true;
    }
    if (!found) {
      add(current, current + ' (not in the list)');
    }
    select.value = current;
  }

  function readFilters() {
    const v = state.view;
    v.query = $('filter-query').value;
    v.start = $('filter-start').value;
    v.end = $('filter-end').value;
    v.category = $('filter-category').value;
    v.review = $('filter-review').checked;
    v.grouped = $('filter-grouped').checked;
  }

  function setupFilters() {
    $('filters').addEventListener('submit', (ev) => ev.preventDefault());
    $('filter-query').addEventListener('input', () => { state.view.query = $('filter-query').value; scheduleRefilter(); });
    for (const id of ['filter-start', 'filter-end', 'filter-category', 'filter-review', 'filter-grouped']) {
      $(id).addEventListener('change', () => { readFilters(); scheduleRefilter(); });
    }
    $('filter-query').addEventListener('keydown', (ev) => {
      if (ev.key === 'Escape' && $('filter-query').value) {
        ev.preventDefault();
        $('filter-query').value = '';
        state.view.query = '';
        scheduleRefilter();
      } else if (ev.key === 'ArrowDown' || ev.key === 'Enter') {
        ev.preventDefault();
        grid.focus();
        if (!state.selectedEntry) selectDisplayIndex(firstRowIndex(), { scroll: true });
      }
    });
    $('filter-reset').addEventListener('click', () => {
      $('filter-query').value = '';
      $('filter-start').value = '';
      $('filter-end').value = '';
      $('filter-category').value = 'all';
      $('filter-review').checked = false;
      readFilters();
      renderCategoryFilter();
      scheduleRefilter();
    });
  }

  function renderTableMeta() {
    const files = state.doc.files;
    const v = state.view;
    let inScope = state.index.length;
    if (v.file !== null) {
      inScope = 0;
      for (const f of files) if (f.source_file === v.file) inScope += (f.rows || []).length;
    }
    $('table-scope').textContent = v.file === null ? 'All files' : v.file;
    const shown = state.filtered.length;
    $('table-count').textContent = state.loading
      ? 'Loading all ' + plural(state.doc.summary.total_rows_exported || 0, 'row') + '…'
      : shown === inScope
      ? plural(shown, 'row')
      : 'Showing ' + fmtInt(shown) + ' of ' + plural(inScope, 'row');
    grid.classList.toggle('single-file', v.file !== null);
    grid.setAttribute('aria-colcount', v.file !== null ? '8' : '9');
    grid.setAttribute('aria-rowcount', String(state.display.length + 1));

    const empty = $('empty-state');
    if (files.length === 0) {
      $('empty-title').textContent = 'Load statements to begin';
      $('empty-text').textContent = 'Drop PDF statements or earlier CSV/XLSX exports anywhere on this page, '
        + 'or use Choose Files or Choose Folder.';
      empty.hidden = false;
    } else if (state.display.length === 0) {
      if (inScope === 0) {
        $('empty-title').textContent = v.file === null ? 'No rows in this session' : 'This file has no rows';
        $('empty-text').textContent = v.file === null
          ? 'The loaded files produced no rows. The file list on the left says why.'
          : 'See its match status in the file list on the left.';
      } else {
        $('empty-title').textContent = 'No rows match the filters';
        $('empty-text').textContent = 'Change the filters, or use Reset filters to see every row.';
      }
      empty.hidden = false;
    } else {
      empty.hidden = true;
    }
    $('clear-session').disabled = files.length === 0;
  }

  // ---------------------------------------------------------------------------
  // The virtualised table

  const grid = $('grid');
  const gridBody = $('grid-body');
  let rendered = new Map();   // display index -> row element
  let renderQueued = false;

  function headHeight() {
    const head = grid.querySelector('.grid-head');
    return head ? head.offsetHeight : 34;
  }

  function formatAmount(value) {
    if (typeof value !== 'number' || !isFinite(value)) return '';
    return amountFormat.format(value);
  }

  function formatScore(value) {
    if (typeof value !== 'number' || !isFinite(value)) return '–';
    return value.toFixed(2);
  }

  function buildRowElement(item, displayIndex) {
    if (item.group) {
      const row = el('div', 'group-row');
      row.setAttribute('role', 'row');
      row.setAttribute('aria-rowindex', String(displayIndex + 2));
      row.id = 'grid-row-' + displayIndex;
      const cell = el('div', 'group-cell');
      cell.setAttribute('role', 'gridcell');
      cell.setAttribute('aria-colspan', grid.getAttribute('aria-colcount'));
      cell.appendChild(el('span', 'group-name', item.group.source_file));
      cell.appendChild(document.createTextNode(' '));
      cell.appendChild(el('span', 'muted', plural(item.count, 'row')));
      row.appendChild(cell);
      row.style.transform = 'translateY(' + (displayIndex * ROW_H) + 'px)';
      return row;
    }
    const r = item.row;
    const flagged = r.review_flag === 'yes';
    const row = el('div', 'grid-row' + (flagged ? ' flagged' : ''));
    row.setAttribute('role', 'row');
    row.setAttribute('aria-rowindex', String(displayIndex + 2));
    row.id = 'grid-row-' + displayIndex;
    row.dataset.index = String(displayIndex);
    const selected = item === state.selectedEntry;
    row.setAttribute('aria-selected', selected ? 'true' : 'false');
    if (selected) row.classList.add('selected');

    const cell = (cls, text) => {
      const c = el('div', 'cell ' + cls, text);
      c.setAttribute('role', 'gridcell');
      row.appendChild(c);
      return c;
    };
    const flagCell = cell('c-flag');
    if (flagged) {
      const badge = el('span', 'flag-badge', 'Review');
      const reason = r.review_reason ? String(r.review_reason) : '';
      badge.title = reason ? 'Flagged for review: ' + reason : 'Flagged for review';
      flagCell.appendChild(badge);
      if (reason) flagCell.appendChild(el('span', 'visually-hidden', ': ' + reason));
    }
    cell('c-date', r.post_date);
    const desc = cell('c-desc', r.description);
    desc.title = r.description == null ? '' : String(r.description);
    const amount = cell('c-amount', formatAmount(r.amount));
    if (typeof r.amount === 'number' && r.amount >= 0) amount.classList.add('amount-credit');
    const category = catOf(item);
    const cat = cell('c-cat', category || 'Uncategorized');
    if (!category) cat.classList.add('cat-empty');
    cat.title = 'Category: click or press Enter to change';
    const noteText = r.note == null ? '' : String(r.note);
    const note = cell('c-note', noteText || 'Add note');
    if (!noteText) note.classList.add('note-empty');
    note.title = noteText || 'Note: click or press N to write one';
    const file = cell('c-file', r.source_file);
    file.title = r.source_file == null ? '' : String(r.source_file);
    const conf = cell('c-conf', formatScore(r.row_confidence));
    if (typeof r.row_confidence === 'number' && r.row_confidence < 0.8) conf.classList.add('low');
    const act = cell('c-act');
    const btn = el('button', 'row-btn', 'Save as Rule');
    btn.type = 'button';
    btn.tabIndex = -1;
    btn.dataset.action = 'rule';
    btn.setAttribute('aria-label', 'Save as Rule for ' + textOf(r.description));
    act.appendChild(btn);
    row.style.transform = 'translateY(' + (displayIndex * ROW_H) + 'px)';
    return row;
  }

  function renderRows(all) {
    if (all) {
      for (const node of rendered.values()) node.remove();
      rendered = new Map();
    }
    const total = state.display.length;
    gridBody.style.height = (total * ROW_H) + 'px';
    const top = Math.max(0, grid.scrollTop);
    const height = Math.max(grid.clientHeight - headHeight(), ROW_H);
    const first = Math.max(0, Math.floor(top / ROW_H) - OVERSCAN);
    const last = Math.min(total - 1, Math.ceil((top + height) / ROW_H) + OVERSCAN);
    for (const [i, node] of rendered) {
      if (i < first || i > last) {
        node.remove();
        rendered.delete(i);
      }
    }
    const frag = document.createDocumentFragment();
    for (let i = first; i <= last; i++) {
      if (rendered.has(i)) continue;
      const node = buildRowElement(state.display[i], i);
      rendered.set(i, node);
      frag.appendChild(node);
    }
    gridBody.appendChild(frag);
    syncActiveDescendant();
  }

  function queueRender() {
    if (renderQueued) return;
    renderQueued = true;
    requestAnimationFrame(() => {
      renderQueued = false;
      renderRows(false);
    });
  }

  function refreshRowElement(entry) {
    const i = state.display.indexOf(entry);
    if (i < 0) return;
    const old = rendered.get(i);
    if (!old) return;
    const node = buildRowElement(entry, i);
    old.replaceWith(node);
    rendered.set(i, node);
    syncActiveDescendant();
  }

  function selectedDisplayIndex() {
    return state.selectedEntry ? state.display.indexOf(state.selectedEntry) : -1;
  }

  function syncActiveDescendant() {
    const i = selectedDisplayIndex();
    const node = i >= 0 ? rendered.get(i) : null;
    if (node) grid.setAttribute('aria-activedescendant', node.id);
    else grid.removeAttribute('aria-activedescendant');
  }

  function firstRowIndex() {
    for (let i = 0; i < state.display.length; i++) if (!state.display[i].group) return i;
    return -1;
  }

  function scrollIntoView(i) {
    const head = headHeight();
    const top = i * ROW_H;
    const viewTop = grid.scrollTop;
    const viewHeight = grid.clientHeight - head;
    if (top < viewTop) grid.scrollTop = top;
    else if (top + ROW_H > viewTop + viewHeight) grid.scrollTop = top + ROW_H - viewHeight;
  }

  function selectDisplayIndex(i, opts) {
    if (i < 0 || i >= state.display.length) return;
    const item = state.display[i];
    if (item.group) return;
    const previous = selectedDisplayIndex();
    state.selectedEntry = item;
    state.selectedId = item.row.row_id;
    if (previous >= 0 && rendered.has(previous)) {
      const node = rendered.get(previous);
      node.classList.remove('selected');
      node.setAttribute('aria-selected', 'false');
    }
    if (opts && opts.scroll) scrollIntoView(i);
    renderRows(false);
    const node = rendered.get(i);
    if (node) {
      node.classList.add('selected');
      node.setAttribute('aria-selected', 'true');
    }
    syncActiveDescendant();
    if (!opts || !opts.keepMessage) clearRowMessage();
    renderDetails();
  }

  function moveSelection(delta) {
    const total = state.display.length;
    if (!total) return;
    let i = selectedDisplayIndex();
    if (i < 0) {
      selectDisplayIndex(firstRowIndex(), { scroll: true });
      return;
    }
    let j = Math.min(total - 1, Math.max(0, i + delta));
    const step = delta < 0 ? -1 : 1;
    while (j >= 0 && j < total && state.display[j].group) j += step;
    if (j < 0 || j >= total) return;
    selectDisplayIndex(j, { scroll: true });
  }

  function pageRows() {
    return Math.max(1, Math.floor((grid.clientHeight - headHeight()) / ROW_H) - 1);
  }

  function setupGrid() {
    grid.addEventListener('scroll', queueRender, { passive: true });
    window.addEventListener('resize', queueRender);

    grid.addEventListener('focus', (ev) => {
      if (ev.target === grid && !state.selectedEntry && state.display.length) {
        selectDisplayIndex(firstRowIndex(), { scroll: true });
      }
    });

    grid.addEventListener('keydown', (ev) => {
      if (ev.target !== grid) return;
      switch (ev.key) {
        case 'ArrowDown': moveSelection(1); break;
        case 'ArrowUp': moveSelection(-1); break;
        case 'PageDown': moveSelection(pageRows()); break;
        case 'PageUp': moveSelection(-pageRows()); break;
        case 'Home': selectDisplayIndex(firstRowIndex(), { scroll: true }); break;
        case 'End': moveSelection(state.display.length); break;
        case 'Enter':
        case 'F2':
          startEdit('category');
          break;
        case 'n':
        case 'N':
          if (ev.ctrlKey || ev.metaKey || ev.altKey) return;
          startEdit('note');
          break;
        default:
          return;
      }
      ev.preventDefault();
    });

    // Where the button went down: a row drawn again before it comes up
    // leaves the click on the table body instead of the row.
    let pressed = null;
    const pointAt = (target) => {
      const rowNode = target.closest('.grid-row');
      if (!rowNode || rowNode.dataset.index === undefined) return null;
      return {
        index: Number(rowNode.dataset.index),
        rule: !!target.closest('button[data-action]'),
        cell: target.closest('.c-cat') ? 'category' : (target.closest('.c-note') ? 'note' : ''),
      };
    };

    gridBody.addEventListener('mousedown', (ev) => {
      pressed = pointAt(ev.target);
      // keep the focus on the grid (not on a cell) so that the keys work after a click
      if (!ev.target.closest('.cell-editor') && !ev.target.closest('button')) {
        ev.preventDefault();
        grid.focus({ preventScroll: true });
      }
    });

    gridBody.addEventListener('click', (ev) => {
      const at = pointAt(ev.target) || (ev.target === gridBody ? pressed : null);
      pressed = null;
      if (!at || at.index >= state.display.length) return;
      selectDisplayIndex(at.index, {});
      if (at.rule) openRuleDialog(state.display[at.index]);
      else if (at.cell) startEdit(at.cell);
    });
  }

  // ---------------------------------------------------------------------------
  // Editing in place: Category (with type-ahead over the session's list) and Note

  let editor = null;   // { kind, entry, input, original, dirty, options, active }
  const listbox = $('cat-listbox');

  function startEdit(kind) {
    const i = selectedDisplayIndex();
    if (i < 0 || state.loading) return;
    const entry = state.display[i];
    cancelEdit();
    scrollIntoView(i);
    renderRows(false);
    const rowNode = rendered.get(i);
    if (!rowNode) return;
    const cellNode = rowNode.querySelector(kind === 'category' ? '.c-cat' : '.c-note');
    const input = el('input', 'cell-editor');
    input.type = 'text';
    input.autocomplete = 'off';
    input.spellcheck = false;
    const description = entry.row.description == null ? '' : String(entry.row.description);
    if (kind === 'category') {
      input.value = catOf(entry);
      input.setAttribute('role', 'combobox');
      input.setAttribute('aria-autocomplete', 'list');
      input.setAttribute('aria-expanded', 'true');
      input.setAttribute('aria-controls', 'cat-listbox');
      input.setAttribute('aria-label', 'Category for ' + description);
      input.placeholder = 'Type to find or add a category';
    } else {
      input.value = entry.row.note == null ? '' : String(entry.row.note);
      input.setAttribute('aria-label', 'Note for ' + description);
      input.placeholder = 'Note (up to ' + NOTE_MAX_LENGTH + ' characters)';
    }
    input.style.top = (i * ROW_H + 2) + 'px';
    input.style.left = (cellNode.offsetLeft + 2) + 'px';
    input.style.width = Math.max(cellNode.offsetWidth - 4, kind === 'category' ? 180 : 220) + 'px';
    gridBody.appendChild(input);
    editor = { kind, entry, input, original: input.value, dirty: false, options: [], active: -1 };
    input.addEventListener('keydown', onEditorKey);
    input.addEventListener('input', () => {
      if (!editor || editor.input !== input) return;
      editor.dirty = true;
      if (editor.kind === 'category') updateCombo();
    });
    input.addEventListener('blur', () => {
      if (editor && editor.input === input) commitEdit({ refocus: false });
    });
    input.focus();
    input.select();
    if (kind === 'category') updateCombo();
  }

  function closeEditorUi() {
    if (!editor) return;
    const input = editor.input;
    editor = null;
    listbox.hidden = true;
    listbox.textContent = '';
    input.remove();
  }

  function cancelEdit(opts) {
    if (!editor) return;
    const hadFocus = document.activeElement === editor.input;
    closeEditorUi();
    if (opts && opts.refocus && hadFocus) grid.focus({ preventScroll: true });
  }

  function editorValue() {
    if (editor.kind === 'category' && editor.active >= 0 && editor.options[editor.active]) {
      return editor.options[editor.active].value;
    }
    return editor.input.value;
  }

  function commitEdit(opts) {
    if (!editor) return;
    const { kind, entry } = editor;
    const value = editorValue();
    const refocus = opts && opts.refocus;
    closeEditorUi();
    if (refocus) grid.focus({ preventScroll: true });
    if (kind === 'category') {
      if (normalizeCategory(value) === catOf(entry)) return;
      updateRow(entry, { category: value });
    } else {
      const current = entry.row.note == null ? '' : String(entry.row.note);
      if (value === current) return;
      updateRow(entry, { note: value });
    }
  }

  function onEditorKey(ev) {
    if (!editor) return;
    if (ev.key === 'Escape') {
      ev.preventDefault();
      ev.stopPropagation();
      cancelEdit({ refocus: true });
      return;
    }
    if (ev.key === 'Enter') {
      ev.preventDefault();
      commitEdit({ refocus: true });
      return;
    }
    if (ev.key === 'Tab') {
      ev.preventDefault();
      const kind = editor.kind;
      commitEdit({ refocus: true });
      if (kind === 'category' && !ev.shiftKey) startEdit('note');
      else if (kind === 'note' && ev.shiftKey) startEdit('category');
      return;
    }
    if (editor.kind === 'category' && (ev.key === 'ArrowDown' || ev.key === 'ArrowUp')) {
      ev.preventDefault();
      const n = editor.options.length;
      if (!n) return;
      if (ev.key === 'ArrowDown') editor.active = editor.active < n - 1 ? editor.active + 1 : 0;
      else editor.active = editor.active > 0 ? editor.active - 1 : n - 1;
      paintCombo();
    }
  }

  function updateCombo() {
    const typed = normalizeCategory(editor.input.value);
    const low = typed.toLowerCase();
    const names = state.doc.categories || [];
    const options = [];
    if (!editor.dirty || !low) {
      for (const name of names) options.push({ value: name, label: name });
      editor.active = editor.dirty ? -1 : names.indexOf(editor.original);
    } else {
      const starts = [];
      const contains = [];
      for (const name of names) {
        const l = name.toLowerCase();
        if (l.startsWith(low)) starts.push(name);
        else if (l.includes(low)) contains.push(name);
      }
      for (const name of starts.concat(contains)) options.push({ value: name, label: name });
      if (!names.includes(typed)) options.push({ value: typed, label: 'Add “' + typed + '”', isNew: true });
      editor.active = options.length ? 0 : -1;
    }
    editor.options = options;
    paintCombo();
  }

  function paintCombo() {
    listbox.textContent = '';
    if (!editor || !editor.options.length) {
      listbox.hidden = true;
      if (editor) editor.input.setAttribute('aria-expanded', 'false');
      return;
    }
    editor.options.forEach((opt, i) => {
      const li = el('div', 'cat-option' + (opt.isNew ? ' new-option' : ''), opt.label);
      li.setAttribute('role', 'option');
      li.id = 'cat-option-' + i;
      li.setAttribute('aria-selected', i === editor.active ? 'true' : 'false');
      li.addEventListener('mousedown', (ev) => {
        ev.preventDefault();
        if (!editor) return;
        editor.active = i;
        commitEdit({ refocus: true });
      });
      listbox.appendChild(li);
    });
    if (editor.active >= 0) editor.input.setAttribute('aria-activedescendant', 'cat-option-' + editor.active);
    else editor.input.removeAttribute('aria-activedescendant');
    editor.input.setAttribute('aria-expanded', 'true');
    const rect = editor.input.getBoundingClientRect();
    listbox.hidden = false;
    listbox.style.minWidth = rect.width + 'px';
    const below = window.innerHeight - rect.bottom;
    const height = Math.min(listbox.scrollHeight, 240);
    listbox.style.left = rect.left + 'px';
    listbox.style.top = (below >= height + 8 || below > rect.top ? rect.bottom + 2 : rect.top - height - 2) + 'px';
    const activeNode = editor.active >= 0 ? listbox.children[editor.active] : null;
    if (activeNode) activeNode.scrollIntoView({ block: 'nearest' });
  }

  // ---------------------------------------------------------------------------
  // Changes to the session. They are sent one after another; the page shows a
  // row edit at once and takes the server's document when the answer comes.

  let chain = Promise.resolve();
  let queued = 0;

  function enqueue(task) {
    queued++;
    const run = chain.then(task);
    chain = run.catch(() => {}).then(() => { queued--; });
    return run;
  }

  // Sends a change and takes in the document of the answer.
  //  - opts.pick: the document's place in an answer that carries more members.
  //  - opts.local: the page has already made the same change to its copy (the
  //    same normalisation as the server's). A large answer is then not parsed:
  //    reading tens of megabytes would stall typing for no visible change.
  //    opts.tail names the small members that follow the document, read from
  //    the end of the answer.
  // An answer is not taken in while a later change waits: that change's answer
  // carries both.
  const LARGE_ANSWER = 2000000;
  let staleCopy = false;

  function readTail(text, first) {
    const at = text.lastIndexOf('"' + first + '"');
    if (at < 0) throw new Error('no ' + first);
    return JSON.parse('{' + text.slice(at));
  }

  function sendChange(method, path, body, opts) {
    opts = opts || {};
    state.mutationCount++;
    return enqueue(async () => {
      const controller = new AbortController();
      const resp = await rawRequest(method, path, body, controller.signal);
      const later = queued > 1;
      const needed = !opts.local || staleCopy;
      // The change is made once the answer's status has come; a large body
      // that nothing here will read is not fetched at all.
      const size = Number(resp.headers.get('Content-Length') || 0);
      if ((later || !needed) && !opts.tail && !opts.pick && size > LARGE_ANSWER) {
        if (later && needed) staleCopy = true;
        controller.abort();
        return null;
      }
      let text;
      try {
        text = await resp.text();
      } catch (e) {
        connection.lost();
        throw new ApiError(0, 'The review server cannot be reached.');
      }
      const parse = () => {
        try {
          return JSON.parse(text);
        } catch (e) {
          throw new ApiError(resp.status, 'The server sent an answer the page cannot read.');
        }
      };
      if (later || (!needed && text.length > LARGE_ANSWER)) {
        if (later && needed) staleCopy = true;
        if (!opts.tail) return later && opts.pick ? parse() : null;
        try {
          return readTail(text, opts.tail);
        } catch (e) {
          return parse();
        }
      }
      const data = parse();
      staleCopy = false;
      adoptDocument(opts.pick ? opts.pick(data) : data);
      return data;
    });
  }

  function addCategoryLocally(name) {
    const names = state.doc.categories;
    if (!name || names.includes(name)) return false;
    names.push(name);
    names.sort(compareCodePoints);
    return true;
  }

  function updateRow(entry, change) {
    const row = entry.row;
    const before = { category: row.category, note: row.note };
    const body = { row_id: row.row_id };
    let optimistic = true;
    if ('category' in change) body.category = change.category;
    if ('note' in change) {
      body.note = change.note;
      if (Array.from(pyStrip(change.note)).length > NOTE_MAX_LENGTH) optimistic = false;
    }
    let addedName = false;
    if (optimistic) {
      if ('category' in change) {
        const c = normalizeCategory(change.category);
        if (c) addedName = addCategoryLocally(c);
        row.category = c;
      }
      if ('note' in change) row.note = pyStrip(change.note);
      reindexEntry(entry);
      refreshRowElement(entry);
      if (addedName) renderCategoryFilter();
      renderDetails();
    }
    const what = 'category' in change ? 'category' : 'note';
    sendChange('POST', '/api/rows/update', body, { local: optimistic }).then(() => {
      if ('category' in change) afterCategoryChange(entry);
      else showRowMessage('Note saved.', 'ok');
    }, (err) => {
      if (optimistic) {
        const current = state.index.find((e) => e.row.row_id === row.row_id);
        if (current && current.row === row) {
          row.category = before.category;
          row.note = before.note;
          reindexEntry(current);
          refreshRowElement(current);
          renderDetails();
        }
      }
      if (err.network) return;
      const message = 'Could not save the ' + what + ': ' + err.message;
      showRowMessage(message, 'error');
      // give the text back to the person, to shorten or fix
      const current = state.index.find((e) => e.row.row_id === row.row_id);
      if (what === 'note' && !editor && current && current === state.selectedEntry && document.activeElement === grid) {
        startEdit('note');
        if (editor) {
          editor.input.value = change.note;
          editor.dirty = true;
        }
      }
      showCellError(current || entry, what, err.message);
    });
  }

  function sameDescriptionCount(entry) {
    const key = keyOf(entry);
    if (!key) return 0;
    let n = 0;
    for (const e of state.index) if (keyOf(e) === key) n++;
    return n;
  }

  function afterCategoryChange(entry) {
    const current = state.index.find((e) => e.row.row_id === entry.row.row_id) || entry;
    const cat = catOf(current);
    const same = sameDescriptionCount(current);
    const msg = $('row-message');
    msg.textContent = '';
    msg.className = 'row-message ok';
    msg.appendChild(document.createTextNode(cat
      ? 'Category set to “' + cat + '”.'
      : 'Moved to Uncategorized.'));
    if (cat && same > 1) {
      msg.appendChild(document.createTextNode(' ' + plural(same - 1, 'other row has', 'other rows have') + ' the same description.'));
      const btn = el('button', 'btn btn-small', 'Apply to all ' + fmtInt(same));
      btn.type = 'button';
      btn.addEventListener('click', () => applyToSameDescription(current));
      msg.appendChild(btn);
    }
  }

  function applyToSameDescription(entry) {
    const category = catOf(entry);
    if (!category) {
      showRowMessage('Give the row a category first; then it can be applied to every row with the same description.', 'error');
      return;
    }
    const key = keyOf(entry);
    // the same change as the server's: the rows, the list of names, the override
    for (const e of state.index) {
      if (key && keyOf(e) === key) {
        e.row.category = category;
        reindexEntry(e);
      }
    }
    if (addCategoryLocally(category)) renderCategoryFilter();
    const overrides = state.doc.category_overrides;
    for (let i = overrides.length - 1; i >= 0; i--) {
      if (descriptionKey(overrides[i].description) === key) overrides.splice(i, 1);
    }
    overrides.push({ description: entry.row.description, category });
    renderRows(true);
    showRowMessage('Applying “' + category + '” to every row with this description…', 'ok');
    sendChange('POST', '/api/rows/apply-category-rule', { row_id: entry.row.row_id, category },
      { pick: (data) => data.session, local: true, tail: 'applied_count' })
      .then((data) => {
        showRowMessage('“' + category + '” applied to ' + plural(data.applied_count, 'row')
          + ' with the description “' + data.description + '”. New files with this description get it too.', 'ok');
      }, (err) => {
        if (err.network) return;
        showRowMessage('Could not apply the category: ' + err.message, 'error');
        reloadSession();
      });
  }

  function moveToUncategorized(entry) {
    if (!catOf(entry)) {
      showRowMessage('This row has no category already.', 'ok');
      return;
    }
    updateRow(entry, { category: '' });
  }

  // ---------------------------------------------------------------------------
  // Messages

  let cellErrorTimer = 0;
  function showCellError(entry, what, message) {
    const old = gridBody.querySelector('.cell-error');
    if (old) old.remove();
    const i = state.display.findIndex((e) => e.row && e.row.row_id === entry.row.row_id);
    if (i < 0) return;
    const rowNode = rendered.get(i);
    if (!rowNode) return;
    const cellNode = rowNode.querySelector(what === 'category' ? '.c-cat' : '.c-note');
    const bubble = el('div', 'cell-error', message);
    bubble.setAttribute('role', 'alert');
    bubble.style.top = ((i + 1) * ROW_H) + 'px';
    bubble.style.left = cellNode.offsetLeft + 'px';
    gridBody.appendChild(bubble);
    clearTimeout(cellErrorTimer);
    cellErrorTimer = setTimeout(() => bubble.remove(), 6000);
  }

  function showRowMessage(text, kind) {
    const msg = $('row-message');
    msg.textContent = text;
    msg.className = 'row-message' + (kind ? ' ' + kind : '');
  }

  function clearRowMessage() {
    showRowMessage('', '');
  }

  let toastTimer = 0;
  function toast(text) {
    const t = $('toast');
    t.textContent = text;
    t.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => { t.hidden = true; }, 4000);
  }

  // ---------------------------------------------------------------------------
  // Details of the selected row

  function renderDetails() {
    const entry = state.selectedEntry && state.display.includes(state.selectedEntry) ? state.selectedEntry : null;
    const has = !!entry;
    const category = has ? catOf(entry) : '';
    $('act-apply').disabled = !category;
    $('act-rule').disabled = !has;
    $('act-uncat').disabled = !category;
    $('act-apply').title = has && !category ? 'Give the row a category first' : '';
    if (!has) {
      $('detail-flag').hidden = true;
      $('detail-desc').textContent = '';
      $('detail-meta').textContent = state.display.length ? 'Select a row to see its details.' : '';
      return;
    }
    const r = entry.row;
    const flagged = r.review_flag === 'yes';
    $('detail-flag').hidden = !flagged;
    $('detail-desc').textContent = r.description == null ? '' : String(r.description);
    const parts = [];
    if (flagged) parts.push('Flagged for review' + (r.review_reason ? ': ' + r.review_reason : ''));
    parts.push(String(r.post_date || 'no date'));
    parts.push('amount ' + formatAmount(r.amount));
    if (typeof r.balance === 'number') parts.push('balance ' + formatAmount(r.balance));
    parts.push(String(r.source_file));
    parts.push('parser ' + r.parser_id + (r.parser_version ? ' ' + r.parser_version : ''));
    parts.push('confidence ' + formatScore(r.row_confidence));
    if (r.account_type) parts.push(String(r.account_type) + (r.account_last4 ? ' ••' + r.account_last4 : ''));
    $('detail-meta').textContent = parts.join(' · ');
  }

  function setupDetails() {
    $('act-apply').addEventListener('click', () => { if (state.selectedEntry) applyToSameDescription(state.selectedEntry); });
    $('act-rule').addEventListener('click', () => { if (state.selectedEntry) openRuleDialog(state.selectedEntry); });
    $('act-uncat').addEventListener('click', () => { if (state.selectedEntry) moveToUncategorized(state.selectedEntry); });
  }

  // ---------------------------------------------------------------------------
  // The drawer of loaded files

  function fileVersion(file) {
    const rows = file.rows || [];
    return rows.length && rows[0].parser_version ? String(rows[0].parser_version) : '';
  }

  function fileStatus(file) {
    const candidates = Array.isArray(file.parser_candidates) ? file.parser_candidates : [];
    const chosen = candidates.find((c) => c.selected);
    const top = candidates[0];
    const version = fileVersion(file);
    const lines = [];
    let kind;
    let label;
    if (file.matched && file.selected_parser_id === 'imported') {
      kind = 'imported';
      label = 'Imported ledger';
    } else if (file.matched) {
      kind = 'matched';
      label = 'Matched';
      lines.push(file.selected_parser_id + (version ? ' ' + version : '')
        + ' · confidence ' + formatScore(file.selected_score) + ' (threshold ' + formatScore(file.selected_threshold) + ')');
    } else if (chosen) {
      kind = 'error';
      label = file.error_message ? 'Parser error' : 'No rows';
      lines.push(file.selected_parser_id + (version ? ' ' + version : '') + ' · confidence ' + formatScore(file.selected_score));
    } else if (file.selected_parser_id) {
      kind = 'fallback';
      label = 'Fallback';
      lines.push('read by ' + file.selected_parser_id + (version ? ' ' + version : ''));
    } else if (file.error_message) {
      kind = 'error';
      label = 'Unreadable';
    } else {
      kind = 'unmatched';
      label = 'Unmatched';
    }
    if (!chosen && top && typeof top.score === 'number' && top.score < top.threshold && kind !== 'imported') {
      lines.push('Threshold miss: best ' + top.parser_id + ' ' + formatScore(top.score) + ' < ' + formatScore(top.threshold));
    }
    return { kind, label, lines };
  }

  const openMatchDetails = new Set();   // file names whose match details are unfolded

  function renderDrawer() {
    const list = $('file-list');
    const files = state.doc.files;
    list.textContent = '';
    $('drawer-empty').hidden = files.length > 0;
    $('drawer-count').textContent = files.length ? plural(files.length, 'file') : '';
    if (!files.length) return;

    const allItem = el('li', 'file-item file-all' + (state.view.file === null ? ' active' : ''));
    const allButton = el('button', 'file-main');
    allButton.type = 'button';
    allButton.appendChild(el('span', 'file-name', 'All files'));
    const allStatus = el('span', 'file-status');
    allStatus.appendChild(el('span', null, state.loading
      ? 'Loading ' + plural(state.doc.summary.total_rows_exported || 0, 'row') + '…'
      : plural(state.index.length, 'row') + ' in ' + plural(files.length, 'file')));
    allButton.appendChild(allStatus);
    if (state.view.file === null) allButton.setAttribute('aria-current', 'true');
    allButton.addEventListener('click', () => chooseFile(null));
    allItem.appendChild(allButton);
    list.appendChild(allItem);

    files.forEach((file, fi) => {
      const name = file.source_file == null ? '' : String(file.source_file);
      const active = state.view.file === name;
      const item = el('li', 'file-item' + (active ? ' active' : ''));
      const status = fileStatus(file);
      const main = el('button', 'file-main');
      main.type = 'button';
      main.title = name;
      main.appendChild(el('span', 'file-name', name));
      const line = el('span', 'file-status');
      line.appendChild(el('span', 'status-chip chip-' + status.kind, status.label));
      line.appendChild(el('span', null, plural(file.row_count || 0, 'row')));
      const warnings = Array.isArray(file.warning_messages) ? file.warning_messages : [];
      if (warnings.length) line.appendChild(el('span', 'warn-count', plural(warnings.length, 'warning')));
      main.appendChild(line);
      if (active) main.setAttribute('aria-current', 'true');
      main.addEventListener('click', () => chooseFile(name));
      item.appendChild(main);

      for (const text of status.lines) item.appendChild(el('p', 'file-extra muted', text));
      if (file.error_message) item.appendChild(el('p', 'file-error', 'Error: ' + file.error_message));

      const foot = el('div', 'file-foot');
      const candidates = Array.isArray(file.parser_candidates) ? file.parser_candidates : [];
      if (warnings.length || candidates.length) {
        const details = el('details');
        details.open = openMatchDetails.has(name);
        details.addEventListener('toggle', () => {
          if (details.open) openMatchDetails.add(name);
          else openMatchDetails.delete(name);
        });
        details.appendChild(el('summary', null, 'Match details'));
        if (candidates.length) {
          const table = el('table', 'cand-table');
          table.appendChild(el('caption', 'visually-hidden', 'Parser candidates for ' + name));
          const head = el('tr');
          for (const h of ['Parser', 'Conf.', 'Threshold']) {
            const th = el('th', null, h);
            th.scope = 'col';
            head.appendChild(th);
          }
          const thead = el('thead');
          thead.appendChild(head);
          table.appendChild(thead);
          const tbody = el('tbody');
          for (const c of candidates) {
            const tr = el('tr');
            const id = el('td', null, c.parser_id + (c.selected ? ' (chosen)' : ''));
            id.title = id.textContent;
            tr.appendChild(id);
            tr.appendChild(el('td', 'num', formatScore(c.score)));
            tr.appendChild(el('td', 'num', formatScore(c.threshold)));
            tbody.appendChild(tr);
          }
          table.appendChild(tbody);
          details.appendChild(table);
        }
        if (warnings.length) {
          const ul = el('ul');
          for (const w of warnings) ul.appendChild(el('li', 'warn', w));
          details.appendChild(ul);
        }
        foot.appendChild(details);
        item.appendChild(foot);
      }
      const unload = el('button', 'btn btn-quiet btn-small file-unload', 'Unload');
      unload.type = 'button';
      unload.setAttribute('aria-label', 'Unload ' + name);
      unload.addEventListener('click', () => unloadFile(name, item));
      item.appendChild(unload);
      item.dataset.fi = String(fi);
      list.appendChild(item);
    });
  }

  function chooseFile(name) {
    state.view.file = name;
    state.selectedEntry = null;
    state.selectedId = null;
    renderDrawer();
    refilter({ keepScroll: false });
  }

  async function unloadFile(name, item) {
    const ok = await confirmAction('Unload ' + name + '?',
      'Its rows, and the changes you made to them, leave the session. Rules and “apply to same description” choices stay.',
      'Unload');
    if (!ok) return;
    try {
      await sendChange('POST', '/api/files/unload', { source_file: name });
      toast('Unloaded ' + name + '.');
    } catch (err) {
      if (err.network) return;
      if (err.status === 404) {
        // the page was behind the server: show the session as it is
        await reloadSession();
        toast('Could not unload ' + name + ': ' + err.message);
        return;
      }
      const p = el('p', 'file-error', 'Could not unload: ' + err.message);
      p.setAttribute('role', 'alert');
      item.appendChild(p);
    }
  }

  async function clearSession() {
    const ok = await confirmAction('Unload all files?',
      'Every file, row and edit leaves the session. Your saved rules stay.', 'Unload all');
    if (!ok) return;
    try {
      await sendChange('DELETE', '/api/session');
      toast('The session is empty.');
    } catch (err) {
      if (!err.network) toast('Could not clear the session: ' + err.message);
    }
  }

  function setupDrawer() {
    $('clear-session').addEventListener('click', clearSession);
    $('drawer-toggle').addEventListener('click', () => {
      const ws = document.querySelector('.workspace');
      const closed = ws.classList.toggle('drawer-closed');
      $('drawer-toggle').setAttribute('aria-expanded', closed ? 'false' : 'true');
      $('drawer-toggle').textContent = closed ? 'Show files' : 'Hide files';
      queueRender();
    });
  }

  // ---------------------------------------------------------------------------
  // Dialogs

  function openDialog(dialog) {
    cancelEdit();
    if (!dialog.open) dialog.showModal();
  }

  function confirmAction(title, text, okLabel) {
    const dialog = $('confirm-dialog');
    $('confirm-title').textContent = title;
    $('confirm-text').textContent = text;
    $('confirm-ok').textContent = okLabel || 'Confirm';
    dialog.returnValue = '';
    openDialog(dialog);
    return new Promise((resolve) => {
      dialog.addEventListener('close', () => resolve(dialog.returnValue === 'ok'), { once: true });
    });
  }

  function showError(node, message) {
    node.textContent = message;
    node.hidden = !message;
  }

  // Save as Rule ---------------------------------------------------------------

  let ruleContext = null;   // { entry, existing: editor entry or null }
  let editorEntriesCache = null;

  async function fetchEditorEntries() {
    const data = await api('GET', '/api/categories/editor');
    editorEntriesCache = Array.isArray(data.categories) ? data.categories : [];
    return editorEntriesCache;
  }

  function existingPatterns(entry) {
    if (!entry || !entry.is_user_rule) return [];
    if (entry.terms && entry.terms.length) return entry.terms.map(escapeTerm);
    return (entry.user_patterns || []).slice();
  }

  function describeExisting() {
    const name = normalizeCategory($('rule-name').value);
    const note = $('rule-existing');
    const entries = editorEntriesCache || [];
    const existing = entries.find((e) => e.name === name && e.is_user_rule) || null;
    ruleContext.existing = existing;
    const count = existingPatterns(existing).length;
    if (existing && count) {
      note.textContent = 'Your rule “' + name + '” already has ' + plural(count, 'entry', 'entries') + '; these are added to it.';
      note.hidden = false;
    } else {
      note.hidden = true;
    }
  }

  // How many rows the entries would match now. JavaScript's regular
  // expressions stand in for the server's here; the server decides on save.
  let previewTimer = 0;
  function schedulePreview() {
    clearTimeout(previewTimer);
    previewTimer = setTimeout(updatePreview, 120);
  }

  function updatePreview() {
    const out = $('rule-preview');
    if (!ruleContext) return;
    const lines = $('rule-entries').value.split(/\r?\n/).map(pyStrip).filter((x) => x);
    if (!lines.length) {
      out.textContent = '';
      return;
    }
    let tests;
    if (ruleKind() === 'terms') {
      const terms = lines.map((t) => t.toLowerCase());
      tests = (e) => terms.some((t) => descOf(e).includes(t));
    } else {
      try {
        const res = lines.map((p) => new RegExp(p, 'iu'));
        tests = (e) => res.some((re) => re.test(textOf(e.row.description)));
      } catch (err) {
        out.textContent = 'The page cannot try this pattern; the server checks it when you save.';
        return;
      }
    }
    let all = 0;
    let open = 0;
    for (const e of state.index) {
      if (!tests(e)) continue;
      all++;
      if (!catOf(e)) open++;
    }
    out.textContent = all
      ? 'Matches ' + plural(all, 'row') + ' now; ' + (open
        ? 'up to ' + fmtInt(open) + ' of them without a category take this one (a rule tried earlier may claim some).'
        : 'all of them have a category already and keep it.')
      : 'Matches no row now.';
  }

  function ruleKind() {
    return $('rule-kind-patterns').checked ? 'patterns' : 'terms';
  }

  function openRuleDialog(entry) {
    if (!entry || entry.group) return;
    ruleContext = { entry, existing: null };
    const row = entry.row;
    $('rule-name').value = catOf(entry);
    $('rule-kind-terms').checked = true;
    $('rule-entries-label').textContent = 'Terms, one per line';
    $('rule-entries').value = pyStrip(row.description == null ? '' : String(row.description));
    $('rule-priority').value = '65';
    showError($('rule-error'), '');
    $('rule-existing').hidden = true;
    const list = $('rule-name-list');
    list.textContent = '';
    for (const name of state.doc.categories || []) {
      const opt = el('option');
      opt.value = name;
      list.appendChild(opt);
    }
    $('rule-save').disabled = false;
    openDialog($('rule-dialog'));
    updatePreview();
    ($('rule-name').value ? $('rule-entries') : $('rule-name')).focus();
    fetchEditorEntries().then(() => { if (ruleContext) describeExisting(); }, () => {});
  }

  async function saveRule() {
    const name = normalizeCategory($('rule-name').value);
    if (!name) {
      showError($('rule-error'), 'Give the rule a category name.');
      $('rule-name').focus();
      return;
    }
    const lines = $('rule-entries').value.split(/\r?\n/).map(pyStrip).filter((s) => s);
    if (!lines.length) {
      showError($('rule-error'), 'Write at least one ' + (ruleKind() === 'terms' ? 'term' : 'pattern') + '.');
      $('rule-entries').focus();
      return;
    }
    const fresh = ruleKind() === 'terms' ? lines.map(escapeTerm) : lines;
    const patterns = [];
    for (const p of existingPatterns(ruleContext.existing).concat(fresh)) if (!patterns.includes(p)) patterns.push(p);
    let priority = parseInt($('rule-priority').value, 10);
    if (!Number.isFinite(priority)) priority = 65;
    showError($('rule-error'), '');
    $('rule-save').disabled = true;
    try {
      const data = await sendChange('POST', '/api/categories/save-rule', { name, patterns, priority }, { pick: (d) => d.session });
      $('rule-dialog').close();
      ruleContext = null;
      editorEntriesCache = null;
      const n = data.applied_count;
      showRowMessage('Rule “' + name + '” saved. ' + (n
        ? plural(n, 'row') + ' without a category took it.'
        : 'No uncategorised row matched it; rows that already have a category keep theirs.'), 'ok');
      grid.focus({ preventScroll: true });
    } catch (err) {
      showError($('rule-error'), err.network ? 'The review server cannot be reached.' : err.message);
    } finally {
      $('rule-save').disabled = false;
    }
  }

  function setupRuleDialog() {
    $('rule-form').addEventListener('submit', (ev) => {
      ev.preventDefault();
      saveRule();
    });
    $('rule-cancel').addEventListener('click', () => { $('rule-dialog').close(); });
    $('rule-dialog').addEventListener('close', () => { ruleContext = null; });
    $('rule-name').addEventListener('input', () => { if (ruleContext) describeExisting(); });
    $('rule-entries').addEventListener('input', schedulePreview);
    for (const id of ['rule-kind-terms', 'rule-kind-patterns']) {
      $(id).addEventListener('change', () => {
        updatePreview();
        $('rule-entries-label').textContent = ruleKind() === 'terms'
          ? 'Terms, one per line'
          : 'Patterns (regular expressions, case-insensitive), one per line';
      });
    }
  }

  // Category editor -------------------------------------------------------------

  let editorState = { entries: [], selected: null, isNew: false };

  function renderEditorList() {
    const list = $('editor-list');
    const filter = $('editor-filter').value.toLowerCase().trim();
    list.textContent = '';
    for (const entry of editorState.entries) {
      if (filter && !entry.name.toLowerCase().includes(filter)) continue;
      const li = el('li');
      li.setAttribute('role', 'option');
      li.tabIndex = -1;
      const selected = editorState.selected && editorState.selected.name === entry.name;
      li.setAttribute('aria-selected', selected ? 'true' : 'false');
      li.appendChild(el('span', 'entry-name', entry.name));
      li.appendChild(el('span', 'entry-kind muted', entry.is_user_rule ? 'yours' : 'built-in'));
      li.addEventListener('click', () => selectEditorEntry(entry));
      li.addEventListener('keydown', (ev) => {
        if (ev.key === 'Enter' || ev.key === ' ') {
          ev.preventDefault();
          selectEditorEntry(entry);
        } else if (ev.key === 'ArrowDown' && li.nextElementSibling) {
          ev.preventDefault();
          li.nextElementSibling.focus();
        } else if (ev.key === 'ArrowUp' && li.previousElementSibling) {
          ev.preventDefault();
          li.previousElementSibling.focus();
        }
      });
      list.appendChild(li);
    }
    const first = list.querySelector('[aria-selected="true"]') || list.firstElementChild;
    if (first) first.tabIndex = 0;
  }

  function fillPatternList(wrapId, listId, patterns) {
    const list = $(listId);
    list.textContent = '';
    for (const p of patterns) list.appendChild(el('li', null, p));
    $(wrapId).hidden = patterns.length === 0;
  }

  function selectEditorEntry(entry) {
    editorState.selected = entry;
    editorState.isNew = !entry;
    showError($('editor-error'), '');
    $('editor-status').textContent = '';
    if (!entry) {
      $('editor-name').value = '';
      $('editor-name').readOnly = false;
      $('editor-terms').value = '';
      $('editor-priority').value = '65';
      $('editor-source').textContent = 'A new category of your own. Without terms it is offered in the list but matches nothing by itself.';
      fillPatternList('editor-patterns-wrap', 'editor-patterns', []);
      fillPatternList('editor-hints-wrap', 'editor-hints', []);
      $('editor-delete').hidden = true;
      renderEditorList();
      $('editor-name').focus();
      return;
    }
    $('editor-name').value = entry.name;
    $('editor-name').readOnly = true;
    $('editor-priority').value = String(entry.priority);
    let terms = (entry.terms || []).slice();
    let patterns = [];
    for (const p of entry.user_patterns || []) {
      const t = termOfPattern(p);
      if (t !== null) terms.push(t);
      else patterns.push(p);
    }
    if (patterns.length) {
      // saving terms would drop real patterns silently; show them and keep
      // the literal ones as terms
      terms = terms.concat([]);
    }
    $('editor-terms').value = terms.join('\n');
    fillPatternList('editor-patterns-wrap', 'editor-patterns', patterns);
    fillPatternList('editor-hints-wrap', 'editor-hints', entry.hint_patterns || []);
    const hints = (entry.hint_patterns || []).length;
    $('editor-source').textContent = entry.is_user_rule
      ? 'Your rule' + (hints ? ', used instead of the built-in or registry rule of this name.' : '.')
      : 'A built-in or registry rule. Saving terms makes a rule of your own that replaces it.';
    $('editor-delete').hidden = !entry.is_user_rule;
    renderEditorList();
  }

  async function openEditor(preselect) {
    const dialog = $('editor-dialog');
    showError($('editor-error'), '');
    $('editor-status').textContent = '';
    $('editor-filter').value = '';
    openDialog(dialog);
    try {
      editorState.entries = await fetchEditorEntries();
    } catch (err) {
      editorState.entries = [];
      showError($('editor-error'), 'Could not load the categories: ' + (err.network ? 'the review server cannot be reached.' : err.message));
    }
    const wanted = preselect && editorState.entries.find((e) => e.name === preselect);
    selectEditorEntry(wanted || editorState.entries[0] || null);
    $('editor-filter').focus();
  }

  function adoptEditorAnswer(data, name) {
    editorState.entries = Array.isArray(data.categories) ? data.categories : [];
    editorEntriesCache = editorState.entries;
    const again = editorState.entries.find((e) => e.name === name) || null;
    selectEditorEntry(again || editorState.entries[0] || null);
  }

  async function saveEditor() {
    const name = normalizeCategory($('editor-name').value);
    if (!name) {
      showError($('editor-error'), 'Give the category a name.');
      $('editor-name').focus();
      return;
    }
    const terms = $('editor-terms').value.split(/\r?\n/).map(pyStrip).filter((s) => s);
    let priority = parseInt($('editor-priority').value, 10);
    if (!Number.isFinite(priority)) priority = 65;
    showError($('editor-error'), '');
    $('editor-save').disabled = true;
    try {
      const data = await sendChange('POST', '/api/categories/editor/save', { name, terms, priority }, { pick: (d) => d.session });
      adoptEditorAnswer(data, name);
      $('editor-status').textContent = 'Saved “' + name + '”. ' + plural(data.updated_count, 'row') + ' changed category.';
    } catch (err) {
      showError($('editor-error'), err.network ? 'The review server cannot be reached.' : err.message);
    } finally {
      $('editor-save').disabled = false;
    }
  }

  async function deleteEditor() {
    const entry = editorState.selected;
    if (!entry) return;
    const ok = await confirmAction('Delete your rule “' + entry.name + '”?',
      'Your rule file for this category is removed; a built-in or registry rule of the same name, if there is one, '
      + 'applies again. Every row is then categorised again by the remaining rules.', 'Delete');
    openDialog($('editor-dialog'));
    if (!ok) return;
    try {
      const data = await sendChange('POST', '/api/categories/editor/delete', { name: entry.name }, { pick: (d) => d.session });
      adoptEditorAnswer(data, entry.name);
      const back = editorState.entries.some((e) => e.name === entry.name);
      $('editor-status').textContent = 'Deleted your rule “' + entry.name + '”. '
        + (back ? 'The built-in or registry rule of this name applies again. ' : '')
        + plural(data.updated_count, 'row') + ' changed category.';
    } catch (err) {
      showError($('editor-error'), err.network ? 'The review server cannot be reached.' : err.message);
    }
  }

  function setupEditor() {
    $('open-editor').addEventListener('click', () => openEditor(state.selectedEntry ? catOf(state.selectedEntry) : null));
    $('editor-close').addEventListener('click', () => $('editor-dialog').close());
    $('editor-filter').addEventListener('input', renderEditorList);
    $('editor-new').addEventListener('click', () => selectEditorEntry(null));
    $('editor-form').addEventListener('submit', (ev) => {
      ev.preventDefault();
      saveEditor();
    });
    $('editor-delete').addEventListener('click', deleteEditor);
  }

  // Export ---------------------------------------------------------------------

  function exportMode() {
    const checked = document.querySelector('input[name="export-mode"]:checked');
    return checked ? checked.value : 'full';
  }

  function exportFormat() {
    const checked = document.querySelector('input[name="export-format"]:checked');
    return checked ? checked.value : 'csv';
  }

  function exportUrl(format, mode) {
    const params = new URLSearchParams();
    params.set('format', format);
    params.set('export_mode', mode);
    if (mode === 'view') {
      const f = filterParams();
      params.set('query', f.query);
      params.set('row_filter', f.row_filter);
      params.set('start_date', f.start_date);
      params.set('end_date', f.end_date);
      params.set('category_filter', f.category_filter);
      if (f.visible_source !== null) params.append('visible_source', f.visible_source);
    }
    return '/api/export?' + params.toString();
  }

  function downloadName(resp, format, mode) {
    const header = resp.headers.get('Content-Disposition') || '';
    const m = /filename\*?=(?:UTF-8'')?"?([^";]+)"?/i.exec(header);
    if (m) {
      try { return decodeURIComponent(m[1]); } catch (e) { return m[1]; }
    }
    return 'tallowmere_review_' + (mode === 'view' ? 'filtered_export' : 'full_export') + '.' + format;
  }

  async function runExport() {
    const format = exportFormat();
    const mode = exportMode();
    showError($('export-error'), '');
    $('export-status').textContent = 'Preparing the file…';
    $('export-go').disabled = true;
    try {
      const resp = await rawRequest('GET', exportUrl(format, mode));
      const blob = await resp.blob();
      const name = downloadName(resp, format, mode);
      const url = URL.createObjectURL(blob);
      const a = el('a');
      a.href = url;
      a.download = name;
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
      const rows = mode === 'view' ? state.filtered.length : state.index.length;
      $('export-status').textContent = '';
      $('export-dialog').close();
      toast('Exported ' + plural(rows, 'row') + ' to ' + name + '.');
    } catch (err) {
      $('export-status').textContent = '';
      showError($('export-error'), 'Export failed: ' + (err.network ? 'the review server cannot be reached.' : err.message));
    } finally {
      $('export-go').disabled = false;
    }
  }

  function setupExport() {
    $('open-export').addEventListener('click', () => {
      $('export-full-count').textContent = fmtInt(state.index.length);
      $('export-view-count').textContent = fmtInt(state.filtered.length);
      showError($('export-error'), '');
      $('export-status').textContent = '';
      openDialog($('export-dialog'));
    });
    $('export-form').addEventListener('submit', (ev) => {
      ev.preventDefault();
      runExport();
    });
    $('export-cancel').addEventListener('click', () => $('export-dialog').close());
  }

  // README, Help and Feedback -------------------------------------------------------

  // The documents are HTML made by the server; they are shown in a sandboxed
  // frame that runs no script, styled by this page's own style sheet (the same
  // text, so the page's style policy admits it there too).
  function documentSource(html) {
    const style = document.querySelector('head style');
    const css = style ? style.textContent : '';
    const nonce = style && style.nonce ? ' nonce="' + style.nonce.replace(/"/g, '') + '"' : '';
    return '<!doctype html><html lang="en"><head><meta charset="utf-8"><base target="_blank">'
      + '<style' + nonce + '>' + css + '</style></head><body class="doc-body">' + html + '</body></html>';
  }

  // A fresh frame for every document: a frame whose srcdoc is set again does
  // not always paint in Chromium.
  function showDocumentFrame(title, html) {
    const old = $('doc-frame');
    const frame = document.createElement('iframe');
    frame.id = 'doc-frame';
    frame.className = old.className;
    frame.title = title;
    frame.setAttribute('sandbox', 'allow-popups');
    frame.setAttribute('referrerpolicy', 'no-referrer');
    frame.srcdoc = documentSource(html);
    old.replaceWith(frame);
  }

  async function openDocument(kind) {
    const dialog = $('doc-dialog');
    const title = kind === 'readme' ? 'README' : 'Help';
    $('doc-title').textContent = title;
    showError($('doc-error'), '');
    $('doc-loading').hidden = false;
    showDocumentFrame(title, '');
    openDialog(dialog);
    $('doc-close').focus();
    try {
      const data = await api('GET', kind === 'readme' ? '/api/readme' : '/api/help');
      showDocumentFrame(title, String(data.rendered_html == null ? '' : data.rendered_html));
    } catch (err) {
      showError($('doc-error'), 'Could not load the ' + title + ': ' + (err.network ? 'the review server cannot be reached.' : err.message));
    } finally {
      $('doc-loading').hidden = true;
    }
  }

  function feedbackAddress(markdown) {
    const m = /Use \*\*Feedback\*\* to send comments:[ \t]*(.*)$/m.exec(markdown || '');
    return m ? pyStrip(m[1]) : '';
  }

  async function openFeedback() {
    const link = $('feedback-link');
    link.hidden = true;
    $('feedback-copy').hidden = true;
    $('feedback-text').textContent = 'Looking up the feedback address…';
    openDialog($('feedback-dialog'));
    $('feedback-close').focus();
    try {
      const data = await api('GET', '/api/help');
      const address = feedbackAddress(String(data.content || ''));
      if (!address) {
        $('feedback-text').textContent = 'The help document names no feedback address.';
        return;
      }
      $('feedback-text').textContent = 'Comments, ideas and problem reports are welcome. Write to:';
      link.textContent = address;
      if (/^[^\s@<>]+@[^\s@<>]+$/.test(address)) {
        link.href = 'mailto:' + address + '?subject=' + encodeURIComponent('Tallowmere review console');
      } else if (/^https?:\/\//i.test(address)) {
        link.href = address;
        link.target = '_blank';
        link.rel = 'noopener noreferrer';
      } else {
        link.removeAttribute('href');
      }
      link.hidden = false;
      $('feedback-copy').hidden = !(navigator.clipboard && window.isSecureContext);
    } catch (err) {
      $('feedback-text').textContent = 'Could not load the feedback address: ' + (err.network ? 'the review server cannot be reached.' : err.message);
    }
  }

  function setupDocuments() {
    $('open-readme').addEventListener('click', () => openDocument('readme'));
    $('open-help').addEventListener('click', () => openDocument('help'));
    $('doc-close').addEventListener('click', () => $('doc-dialog').close());
    $('open-feedback').addEventListener('click', openFeedback);
    $('feedback-close').addEventListener('click', () => $('feedback-dialog').close());
    $('feedback-copy').addEventListener('click', async () => {
      try {
        await navigator.clipboard.writeText($('feedback-link').textContent);
        toast('Address copied.');
      } catch (e) {
        toast('Could not copy the address.');
      }
    });
  }

  // ---------------------------------------------------------------------------
  // Loading files: choosers, drag-and-drop, the upload job and its progress

  const uploadUi = {
    job: null,
    hideTimer: 0,
    count: 0,
    show(title) {
      clearTimeout(this.hideTimer);
      const panel = $('upload-panel');
      panel.hidden = false;
      panel.dataset.upload = String(++this.count);
      panel.classList.remove('failed');
      $('upload-title').textContent = title;
      $('upload-counts').textContent = '';
      $('upload-error').hidden = true;
      $('upload-note').textContent = '';
      $('upload-warnings').hidden = true;
      $('upload-warnings').textContent = '';
      $('upload-dismiss').hidden = true;
      this.progress(0);
    },
    progress(pct) {
      const value = Math.max(0, Math.min(100, Math.round(pct)));
      $('upload-progress-fill').style.width = value + '%';
      $('upload-progress').setAttribute('aria-valuenow', String(value));
    },
    warnings(list) {
      const ul = $('upload-warnings');
      ul.textContent = '';
      for (const w of list) ul.appendChild(el('li', null, w));
      ul.hidden = list.length === 0;
    },
    fail(message, note) {
      $('upload-panel').classList.add('failed');
      showError($('upload-error'), message);
      $('upload-note').textContent = note || '';
      $('upload-dismiss').hidden = false;
    },
    finish(autoHide) {
      $('upload-dismiss').hidden = false;
      if (autoHide) this.hideTimer = setTimeout(() => { $('upload-panel').hidden = true; }, 6000);
    },
  };

  function readAsBase64(file) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => {
        const url = String(reader.result);
        const comma = url.indexOf(',');
        resolve(comma >= 0 ? url.slice(comma + 1) : '');
      };
      reader.onerror = () => reject(reader.error || new Error('unreadable'));
      reader.readAsDataURL(file);
    });
  }

  function postUpload(body, onProgress) {
    // XMLHttpRequest, because it reports how much of a large body has been sent
    return new Promise((resolve, reject) => {
      const xhr = new XMLHttpRequest();
      xhr.open('POST', '/api/upload');
      xhr.setRequestHeader('Content-Type', 'application/json');
      xhr.upload.onprogress = (ev) => { if (ev.lengthComputable) onProgress(ev.loaded / ev.total); };
      xhr.onload = async () => {
        connection.ok();
        if (xhr.status >= 200 && xhr.status < 300) {
          try { resolve(JSON.parse(xhr.responseText)); } catch (e) { reject(new ApiError(xhr.status, 'The server sent an answer the page cannot read.')); }
          return;
        }
        reject(await errorFromResponse(new Response(xhr.responseText, { status: xhr.status })));
      };
      xhr.onerror = () => {
        connection.lost();
        reject(new ApiError(0, 'The review server cannot be reached.'));
      };
      xhr.send(body);
    });
  }

  async function uploadFiles(files, origin) {
    const chosen = [];
    const skipped = [];
    for (const f of files) {
      if (SUPPORTED_EXTENSIONS.includes(fileExtension(f.name))) chosen.push(f);
      else skipped.push(f.name);
    }
    const skippedNote = skipped.length
      ? 'Left out ' + plural(skipped.length, 'file') + ' that ' + (skipped.length === 1 ? 'is' : 'are')
        + ' not PDF, CSV or XLSX: ' + skipped.slice(0, 8).join(', ') + (skipped.length > 8 ? ', …' : '') + '.'
      : '';
    if (!chosen.length) {
      uploadUi.show('Nothing to load');
      uploadUi.fail(skipped.length
        ? skippedNote
        : 'The ' + origin + ' held no files.');
      return;
    }
    const sent = chosen.length;
    uploadUi.show('Loading ' + plural(sent, 'file'));
    $('upload-counts').textContent = 'Reading files…';
    let items;
    try {
      items = [];
      for (const f of chosen) items.push({ name: f.name, content: await readAsBase64(f) });
    } catch (e) {
      uploadUi.fail('A file could not be read by the browser: ' + (e && e.message ? e.message : e));
      return;
    }
    $('upload-counts').textContent = 'Sending…';
    let jobId;
    try {
      const answer = await postUpload(JSON.stringify({ files: items }), (part) => {
        $('upload-counts').textContent = 'Sending… ' + Math.round(part * 100) + '%';
      });
      jobId = answer.job_id;
    } catch (err) {
      uploadUi.fail('Loading failed: ' + err.message);
      return;
    }
    const startedAt = state.mutationCount;
    uploadUi.job = jobId;
    followJob(jobId, sent, skippedNote, startedAt);
  }

  async function followJob(jobId, sent, skippedNote, startedAt) {
    const mine = () => uploadUi.job === jobId;
    for (;;) {
      let job;
      try {
        job = await api('GET', '/api/upload/jobs/' + encodeURIComponent(jobId));
      } catch (err) {
        if (err.network) {
          await new Promise((r) => setTimeout(r, PING_MS));
          continue;
        }
        if (mine()) uploadUi.fail('Lost track of the upload: ' + err.message);
        return;
      }
      if (mine()) showJob(job, sent, skippedNote);
      if (job.status === 'completed') {
        if (state.mutationCount === startedAt) adoptDocument(job.session);
        else await reloadSession();
        if (state.doc.files.length && state.view.file !== null) renderDrawer();
        return;
      }
      if (job.status === 'failed') return;
      await new Promise((r) => setTimeout(r, POLL_MS));
    }
  }

  function showJob(job, sent, skippedNote) {
    const warnings = (Array.isArray(job.warnings) ? job.warnings : []).slice();
    if (skippedNote) warnings.unshift(skippedNote);
    uploadUi.progress(job.progress || 0);
    let counts;
    if (job.status === 'queued') counts = 'Waiting to start…';
    else if (job.total_files === 0 && job.status === 'running') counts = 'Storing files: ' + fmtInt(job.prepared_files) + ' of ' + fmtInt(sent);
    else counts = 'Parsed ' + fmtInt(job.parsed_files) + ' of ' + plural(job.total_files, 'file');
    $('upload-counts').textContent = counts + ' · ' + (job.progress || 0) + '%';
    $('upload-progress').setAttribute('aria-valuetext', counts);
    uploadUi.warnings(warnings);
    if (job.status === 'completed') {
      uploadUi.progress(100);
      const loaded = job.loaded_count;
      $('upload-title').textContent = loaded
        ? 'Loaded ' + plural(loaded, 'file')
        : 'No new files loaded';
      $('upload-counts').textContent = 'Parsed ' + fmtInt(job.parsed_files) + ' of ' + plural(job.total_files, 'file')
        + (job.warnings && job.warnings.length ? ' · ' + plural(job.warnings.length, 'skipped duplicate') : '');
      uploadUi.finish(warnings.length === 0);
    } else if (job.status === 'failed') {
      $('upload-title').textContent = 'Loading failed';
      uploadUi.fail(String(job.error || 'The upload failed.'), 'Nothing from this upload was added to the session.');
    }
  }

  // Drag-and-drop: files and whole folders, dropped anywhere on the page.
  function readAllEntries(reader) {
    return new Promise((resolve) => {
      const all = [];
      const next = () => reader.readEntries((batch) => {
        if (!batch.length) resolve(all);
        else {
          all.push(...batch);
          next();
        }
      }, () => resolve(all));
      next();
    });
  }

  async function filesOfEntry(entry, out) {
    if (!entry) return;
    if (entry.isFile) {
      await new Promise((resolve) => entry.file((f) => { out.push(f); resolve(); }, () => resolve()));
    } else if (entry.isDirectory) {
      const children = await readAllEntries(entry.createReader());
      children.sort((a, b) => compareCodePoints(a.name, b.name));
      for (const child of children) await filesOfEntry(child, out);
    }
  }

  function setupLoading() {
    const fileInput = $('file-input');
    const folderInput = $('folder-input');
    $('choose-files').addEventListener('click', () => fileInput.click());
    $('choose-folder').addEventListener('click', () => folderInput.click());
    fileInput.addEventListener('change', () => {
      const files = Array.from(fileInput.files || []);
      fileInput.value = '';
      if (files.length) uploadFiles(files, 'selection');
    });
    folderInput.addEventListener('change', () => {
      const files = Array.from(folderInput.files || []);
      files.sort((a, b) => compareCodePoints(a.webkitRelativePath || a.name, b.webkitRelativePath || b.name));
      folderInput.value = '';
      uploadFiles(files, 'folder');
    });
    $('upload-dismiss').addEventListener('click', () => { $('upload-panel').hidden = true; });

    const zone = $('drop-zone');
    let depth = 0;
    const hasFiles = (ev) => ev.dataTransfer && Array.from(ev.dataTransfer.types || []).includes('Files');
    window.addEventListener('dragenter', (ev) => {
      if (!hasFiles(ev)) return;
      ev.preventDefault();
      depth++;
      zone.hidden = false;
    });
    window.addEventListener('dragover', (ev) => {
      if (!hasFiles(ev)) return;
      ev.preventDefault();
      ev.dataTransfer.dropEffect = 'copy';
      zone.hidden = false;
    });
    window.addEventListener('dragleave', (ev) => {
      if (!hasFiles(ev)) return;
      depth = Math.max(0, depth - 1);
      if (depth === 0 || ev.relatedTarget === null) {
        depth = 0;
        zone.hidden = true;
      }
    });
    window.addEventListener('drop', async (ev) => {
      if (!hasFiles(ev)) return;
      ev.preventDefault();
      depth = 0;
      zone.hidden = true;
      // the entries must be taken before the event ends
      const entries = [];
      const plain = [];
      const items = ev.dataTransfer.items ? Array.from(ev.dataTransfer.items) : [];
      for (const item of items) {
        if (item.kind !== 'file') continue;
        const entry = typeof item.webkitGetAsEntry === 'function' ? item.webkitGetAsEntry() : null;
        if (entry) entries.push(entry);
        else {
          const f = item.getAsFile();
          if (f) plain.push(f);
        }
      }
      if (!items.length) plain.push(...Array.from(ev.dataTransfer.files || []));
      const files = plain.slice();
      for (const entry of entries) await filesOfEntry(entry, files);
      if (files.length) uploadFiles(files, 'drop');
    });
  }

  // ---------------------------------------------------------------------------
  // Keys that work everywhere

  function setupKeys() {
    document.addEventListener('keydown', (ev) => {
      if (ev.key !== '/' || ev.ctrlKey || ev.metaKey || ev.altKey) return;
      const t = ev.target;
      const typing = t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName));
      if (typing || document.querySelector('dialog[open]')) return;
      ev.preventDefault();
      const search = $('filter-query');
      search.focus();
      search.select();
    });
  }

  // ---------------------------------------------------------------------------

  async function start() {
    setupFilters();
    setupGrid();
    setupDetails();
    setupDrawer();
    setupRuleDialog();
    setupEditor();
    setupExport();
    setupDocuments();
    setupLoading();
    setupKeys();
    adoptDocument(emptyDocument());
    try {
      await loadSession();
    } catch (err) {
      if (!err.network) showRowMessage('Could not load the session: ' + err.message, 'error');
    }
  }

  start();
})();
