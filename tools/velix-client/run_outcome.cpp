#include "tools/velix-client/run_outcome.h"

#include "tools/velix-client/display.h"

namespace {

// The runtime's status for a run that ended without a marker of its own
// (a crash, or an end whose marker could not be written).
constexpr int crash_exit_status = 193;

}  // namespace

RUN_RESULT judge_run(const std::string& slot_dir, const TASK_END& end, const RUN_REQUESTS& asked,
                     double wall_seconds) {
    RUN_RESULT result;
    result.end = end;
    result.wall_seconds = wall_seconds;
    result.has_finish = read_finish_marker(slot_dir + "/velix_finish_called", result.finish);
    result.has_temporary_exit =
        read_temporary_exit_marker(slot_dir + "/velix_temporary_exit", result.temporary);
    if (result.has_finish) {
        result.outcome = "finished";
    } else if (result.has_temporary_exit) {
        result.outcome = "temporary_exit";
    } else if (asked.killed) {
        result.outcome = "killed";
    } else if (!end.exited || end.exit_status == crash_exit_status) {
        result.outcome = "crashed";
    } else if (asked.abort_sent) {
        result.outcome = "aborted";
    } else if (asked.quit_sent) {
        result.outcome = "quit";
    } else {
        result.outcome = "exited";
    }
    return result;
}

EVENT run_end_event(const RUN_RESULT& result) {
    EVENT event("run_end");
    event.text("outcome", result.outcome)
        .flag("exited", result.end.exited)
        .integer("exit_status", result.end.exit_status)
        .integer("signal", result.end.signal)
        .number("wall_seconds", result.wall_seconds);
    if (result.has_finish) {
        event.integer("finish_status", result.finish.status)
            .text("finish_message", result.finish.message)
            .flag("notice", result.finish.notice);
    } else if (result.has_temporary_exit) {
        event.integer("delay", result.temporary.delay)
            .text("reason", result.temporary.reason)
            .flag("notice", result.temporary.notice);
    }
    return event;
}

std::string run_end_line(int run, const RUN_RESULT& result) {
    std::string line = "run " + std::to_string(run) + " ended: " + result.outcome;
    line += result.end.exited ? ", exit status " + std::to_string(result.end.exit_status)
                              : ", signal " + std::to_string(result.end.signal);
    if (result.has_finish) {
        line += ", finish status " + std::to_string(result.finish.status);
        if (!result.finish.message.empty()) line += " (" + result.finish.message + ")";
    } else if (result.has_temporary_exit) {
        line += ", restart in " + std::to_string(result.temporary.delay) + " s";
        if (!result.temporary.reason.empty()) line += " (" + result.temporary.reason + ")";
    }
    return line;
}

EVENT summary_event(const RUN_RESULT& last, const SESSION_TOTALS& totals) {
    EVENT event("summary");
    event.integer("runs", totals.runs)
        .text("outcome", last.outcome)
        .flag("exited", last.end.exited)
        .integer("exit_status", last.end.exit_status)
        .integer("signal", last.end.signal)
        .integer("trickles", totals.trickles)
        .integer("uploads", totals.uploads);
    if (last.has_finish) {
        event.integer("finish_status", last.finish.status)
            .text("finish_message", last.finish.message);
    } else if (last.has_temporary_exit) {
        event.integer("delay", last.temporary.delay).text("reason", last.temporary.reason);
    }
    if (totals.have_report) {
        event.number("current_cpu_time", totals.last_report.current_cpu_time)
            .number("checkpoint_cpu_time", totals.last_report.checkpoint_cpu_time)
            .number("fraction_done", totals.last_report.fraction_done)
            .number("elapsed", totals.last_report_elapsed);
    }
    return event;
}

void print_summary(FILE* out, const RUN_RESULT& last, const SESSION_TOTALS& totals) {
    fprintf(out, "velix-client summary\n  runs: %d\n  outcome: %s, ", totals.runs,
            last.outcome.c_str());
    if (last.end.exited) {
        fprintf(out, "exit status %d\n", last.end.exit_status);
    } else {
        fprintf(out, "signal %d\n", last.end.signal);
    }
    if (last.has_finish) {
        fprintf(out, "  finish: status %d", last.finish.status);
        if (!last.finish.message.empty()) fprintf(out, ", \"%s\"", last.finish.message.c_str());
        fprintf(out, "%s\n", last.finish.notice ? " (notice)" : "");
    } else if (last.has_temporary_exit) {
        fprintf(out, "  temporary exit: delay %d s", last.temporary.delay);
        if (!last.temporary.reason.empty()) fprintf(out, ", \"%s\"", last.temporary.reason.c_str());
        fprintf(out, "%s\n", last.temporary.notice ? " (notice)" : "");
    }
    if (totals.have_report) {
        const STATUS_REPORT& report = totals.last_report;
        fprintf(out, "  last report: %.4f done, cpu %s, checkpoint cpu %s, at %s into its run\n",
                report.fraction_done, clock_text(report.current_cpu_time).c_str(),
                clock_text(report.checkpoint_cpu_time).c_str(),
                clock_text(totals.last_report_elapsed).c_str());
    } else {
        fprintf(out, "  last report: none\n");
    }
    fprintf(out, "  trickles: %d, uploads: %d, kept in %s\n  record: %s\n", totals.trickles,
            totals.uploads, totals.keep_dir.c_str(), totals.record_path.c_str());
}
