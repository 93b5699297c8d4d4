// The table over many logs in the three forms the tool writes.
#pragma once

#include <string>

#include "tools/log-report/summary.h"

// Plain text for a terminal, one section after the other.
std::string summary_text(const SUMMARY& summary);

// JSON lines for scripts: one object per line, its "type" says what it
// holds ("totals", "end", "vbox_version", "hwvirt", "runs_per_task",
// "restarts", "spread", "error_line").
std::string summary_jsonl(const SUMMARY& summary);

// One self-contained HTML page with bar charts in inline SVG.
std::string summary_html(const SUMMARY& summary);
