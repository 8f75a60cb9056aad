// A placeholder page: shows the session's counters.
"use strict";
(async () => {
  const summary = document.getElementById("summary");
  try {
    const answer = await fetch("/api/session");
    const session = await answer.json();
    const s = session.summary;
    summary.textContent = `${s.total_files} files, ${s.total_rows_exported} rows, ` +
      `${s.rows_flagged_for_review} flagged for review (version __APP_VERSION__).`;
  } catch (error) {
    summary.textContent = `The session could not be loaded: ${error}`;
  }
})();
