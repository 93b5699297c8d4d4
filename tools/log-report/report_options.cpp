#include "tools/log-report/report_options.h"

#include <cstdlib>
#include <cstring>

const char REPORT_USAGE[] =
    "Usage: kelpvisor-log-report [--text | --json | --html] [--jobs N] PATH...\n"
    "       kelpvisor-log-report --timeline [--record record.jsonl] [--text | --json | --html] LOG\n"
    "The table of how the tasks in the logs ended (files, or folders of stderr.txt, plain or gzip),\n"
    "or the timeline of one task's log. --json writes JSON lines, --html one HTML page.\n";

bool parse_report_options(int argc, char** argv, REPORT_OPTIONS& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--text") {
            options.format = FORMAT::text;
        } else if (arg == "--json") {
            options.format = FORMAT::jsonl;
        } else if (arg == "--html") {
            options.format = FORMAT::html;
        } else if (arg == "--timeline") {
            options.timeline = true;
        } else if (arg == "--record" || arg == "--jobs") {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            std::string value = argv[++i];
            if (arg == "--record") {
                options.record = value;
                continue;
            }
            char* end = nullptr;
            long jobs = strtol(value.c_str(), &end, 10);
            if (end == value.c_str() || *end || jobs < 1 || jobs > 1024) {
                error = "--jobs needs a number from 1 to 1024";
                return false;
            }
            options.jobs = static_cast<unsigned>(jobs);
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            error = "unknown option " + arg;
            return false;
        } else {
            options.paths.push_back(arg);
        }
    }
    if (options.help) return true;
    if (options.paths.empty()) {
        error = "no log given";
        return false;
    }
    if (options.timeline && options.paths.size() != 1) {
        error = "--timeline takes one log";
        return false;
    }
    if (!options.record.empty() && !options.timeline) {
        error = "--record goes with --timeline";
        return false;
    }
    return true;
}
