// Small ledger files (the program's CSV ledger layout) made by the tests.
export const CSV_FIELDS = [
  'statement_start', 'statement_end', 'account_number', 'account_last4', 'post_date', 'description',
  'amount', 'balance', 'direction', 'source_file', 'parser_id', 'parser_version', 'account_type',
  'row_confidence', 'review_flag', 'review_reason', 'category', 'note',
];

function quote(value) {
  const s = String(value);
  return /[",\r\n]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
}

// rows: objects with any of the ledger's columns; the rest get plain defaults.
export function ledgerCsv(rows, sourceFile = 'ledger.pdf') {
  const lines = [CSV_FIELDS.join(',')];
  rows.forEach((r, i) => {
    const amount = r.amount ?? -10 - i;
    const confidence = r.row_confidence ?? 0.95;
    const full = {
      statement_start: '2026-01-01', statement_end: '2026-01-31', account_number: '9876543210', account_last4: '3210',
      post_date: '2026-01-' + String(1 + (i % 28)).padStart(2, '0'), description: 'ROW ' + i, amount, balance: '',
      direction: amount >= 0 ? 'credit' : 'debit', source_file: sourceFile, parser_id: 'imported_test', parser_version: '1.0.0',
      account_type: 'checking', row_confidence: confidence, review_flag: confidence < 0.8 ? 'yes' : 'no',
      review_reason: confidence < 0.8 ? 'low_confidence' : '', category: '', note: '',
      ...r,
    };
    lines.push(CSV_FIELDS.map((f) => quote(full[f])).join(','));
  });
  return lines.join('\r\n') + '\r\n';
}

// Parses a CSV text (RFC 4180 quoting) into objects keyed by the header.
export function parseCsv(text) {
  const records = [];
  let field = '';
  let record = [];
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') { field += '"'; i++; }
      else if (ch === '"') quoted = false;
      else field += ch;
    } else if (ch === '"') quoted = true;
    else if (ch === ',') { record.push(field); field = ''; }
    else if (ch === '\n' || ch === '\r') {
      if (ch === '\r' && text[i + 1] === '\n') i++;
      record.push(field);
      records.push(record);
      record = [];
      field = '';
    } else field += ch;
  }
  if (field || record.length) { record.push(field); records.push(record); }
  const [head, ...body] = records;
  return body.map((cells) => Object.fromEntries(head.map((h, i) => [h, cells[i] ?? ''])));
}
