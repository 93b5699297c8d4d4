// docs/troubleshooting.md against the program: every message of its `log`
// blocks is one the program writes (a text of its own source, with the
// printf conversions standing for their values), every status name it
// explains is one the program reads that way, and every result code it
// names has that name and exit status in the program's table.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/files.h"
#include "tests/common/log_messages.h"
#include "tests/common/markdown.h"
#include "tests/common/temp_dir.h"
#include "vm/result_codes.h"
#include "vm/command_runner.h"
#include "vm/vm_control.h"

namespace {

// The string literals of a C++ source text, adjacent ones joined, escapes
// read; comments and character literals are passed over.
std::vector<std::string> string_literals(const std::string& source) {
    std::vector<std::string> literals;
    std::string current;
    bool joining = false;
    size_t i = 0;
    auto escape = [&](char c) -> char {
        switch (c) {
        case 'n': return '\n';
        case 't': return '\t';
        case '0': return '\0';
        default: return c;
        }
    };
    while (i < source.size()) {
        char c = source[i];
        if (source.compare(i, 2, "//") == 0) {
            i = source.find('\n', i);
            if (i == std::string::npos) break;
        } else if (source.compare(i, 2, "/*") == 0) {
            i = source.find("*/", i + 2);
            if (i == std::string::npos) break;
            i += 2;
        } else if (c == '\'') {
            for (++i; i < source.size() && source[i] != '\''; ++i)
                if (source[i] == '\\') ++i;
            ++i;
        } else if (c == '"') {
            if (!joining) current.clear();
            for (++i; i < source.size() && source[i] != '"'; ++i) {
                if (source[i] == '\\' && i + 1 < source.size()) {
                    current += escape(source[++i]);
                } else {
                    current += source[i];
                }
            }
            ++i;
            joining = true;
            continue;
        } else if (!isspace(static_cast<unsigned char>(c))) {
            if (joining) literals.push_back(current);
            joining = false;
            ++i;
            continue;
        } else {
            ++i;
        }
    }
    if (joining) literals.push_back(current);
    return literals;
}

// One piece of a text the program can log: fixed text, or a printf
// conversion standing for the values it can print.
struct PIECE {
    std::string fixed;
    char conversion;  // 0 for fixed text
};

// The characters a numeric conversion prints, by its letter.
bool prints(char conversion, char c) {
    unsigned char u = static_cast<unsigned char>(c);
    switch (conversion) {
    case 'd': case 'i': case 'u': return isdigit(u) != 0;
    case 'o': return c >= '0' && c <= '7';
    case 'x': case 'X': return isxdigit(u) != 0;
    default: return isdigit(u) || islower(u) || c == '-' || c == '+' || c == '.';
    }
}

// Whether text from pos on is what pieces from piece on print.
bool matches(const std::vector<PIECE>& pieces, size_t piece, const std::string& text, size_t pos) {
    if (piece == pieces.size()) return pos == text.size();
    const PIECE& p = pieces[piece];
    if (p.conversion == 0) {
        return text.compare(pos, p.fixed.size(), p.fixed) == 0 &&
               matches(pieces, piece + 1, text, pos + p.fixed.size());
    }
    if (p.conversion == 'c') return pos < text.size() && matches(pieces, piece + 1, text, pos + 1);
    if (p.conversion == 's') {
        for (size_t end = text.size() + 1; end-- > pos;)
            if (matches(pieces, piece + 1, text, end)) return true;
        return false;
    }
    size_t start = pos;
    if ((p.conversion == 'd' || p.conversion == 'i') && pos < text.size() && text[pos] == '-') ++start;
    size_t run = start;
    while (run < text.size() && prints(p.conversion, text[run])) ++run;
    for (size_t end = run; end > start; --end)
        if (matches(pieces, piece + 1, text, end)) return true;
    return false;
}

// The length of the printf conversion at literal[at] ('%' there), or 0.
size_t conversion_length(const std::string& literal, size_t at) {
    size_t i = at + 1;
    while (i < literal.size() && strchr("-+ #0", literal[i])) ++i;
    while (i < literal.size() && isdigit(static_cast<unsigned char>(literal[i]))) ++i;
    if (i + 1 < literal.size() && literal[i] == '.' && isdigit(static_cast<unsigned char>(literal[i + 1]))) {
        ++i;
        while (i < literal.size() && isdigit(static_cast<unsigned char>(literal[i]))) ++i;
    }
    for (const char* length : {"hh", "ll", "h", "l", "z", "j", "t", "L"}) {
        if (literal.compare(i, strlen(length), length) == 0) {
            i += strlen(length);
            break;
        }
    }
    if (i < literal.size() && strchr("diouxXeEfgGcsp%", literal[i])) return i + 1 - at;
    return 0;
}

// The texts the program can log: every literal of the product's source
// with enough fixed text to say something, as pieces in which each
// printf conversion matches the values it can print.
struct PROGRAM_TEXT {
    std::string text;
    std::vector<PIECE> pieces;
};

std::vector<PROGRAM_TEXT> program_texts() {
    std::vector<PROGRAM_TEXT> texts;
    for (const char* folder : {"support", "initdata", "job", "floppy", "runtime", "vm", "wrapper"}) {
        for (const auto& entry : std::filesystem::directory_iterator(std::string(KELP_SOURCE_DIR) + "/" + folder)) {
            std::string ext = entry.path().extension().string();
            if (ext != ".cpp" && ext != ".h") continue;
            for (const std::string& literal : string_literals(read_file(entry.path().string()))) {
                PROGRAM_TEXT t{literal, {}};
                size_t fixed = 0;
                for (size_t i = 0; i < literal.size();) {
                    size_t length = literal[i] == '%' ? conversion_length(literal, i) : 0;
                    char conversion = length ? literal[i + length - 1] : 0;
                    if (length == 0 || conversion == '%') {
                        if (t.pieces.empty() || t.pieces.back().conversion != 0) t.pieces.push_back({"", 0});
                        t.pieces.back().fixed += conversion == '%' ? '%' : literal[i];
                        if (length == 0) ++fixed;
                        i += length ? length : 1;
                    } else {
                        t.pieces.push_back({"", conversion});
                        i += length;
                    }
                }
                if (fixed < 8) continue;
                texts.push_back(std::move(t));
            }
        }
    }
    return texts;
}

// Offset of the message after the runtime's "HH:MM:SS (pid): ", or npos.
size_t runtime_message_start(const std::string& line) {
    if (line.size() < 12) return std::string::npos;
    for (size_t i : {0, 1, 3, 4, 6, 7})
        if (!isdigit(static_cast<unsigned char>(line[i]))) return std::string::npos;
    if (line[2] != ':' || line[5] != ':' || line.compare(8, 2, " (") != 0) return std::string::npos;
    size_t close = line.find("): ", 10);
    return close == std::string::npos ? std::string::npos : close + 3;
}

// The messages of a log block, without their prefixes; lines without a
// prefix continue the message before them.
std::vector<std::string> block_messages(const std::string& block) {
    std::vector<std::string> messages;
    size_t pos = 0;
    while (pos < block.size()) {
        size_t end = block.find('\n', pos);
        std::string line = block.substr(pos, end - pos);
        size_t body = log_message_start(line);
        if (body == std::string::npos) body = runtime_message_start(line);
        if (body != std::string::npos || messages.empty()) {
            messages.push_back(body == std::string::npos ? line : line.substr(body));
        } else {
            messages.back() += "\n" + line;
        }
        pos = end == std::string::npos ? block.size() : end + 1;
    }
    return messages;
}

// The length of a job problem's "ERROR: <file>[ line N[, column M]]: "
// (or "WARNING: ...") at the start of `message`, else 0.
size_t problem_place_length(const std::string& message) {
    size_t at = 0;
    auto take = [&](const char* text) {
        size_t n = strlen(text);
        if (message.compare(at, n, text) != 0) return false;
        at += n;
        return true;
    };
    auto take_number = [&] {
        size_t start = at;
        while (at < message.size() && isdigit(static_cast<unsigned char>(message[at]))) ++at;
        return at > start;
    };
    if (!take("ERROR: ") && !take("WARNING: ")) return 0;
    size_t file = at;
    while (at < message.size() && message[at] != ' ' && message[at] != ':') ++at;
    if (at == file) return 0;
    size_t before_line = at;
    if (take(" line ") && take_number()) {
        size_t before_column = at;
        if (!(take(", column ") && take_number())) at = before_column;
    } else {
        at = before_line;
    }
    return take(": ") ? at : 0;
}

// A multi-line note is logged as "\n" and its text; ends of lines after
// the last one are not shown. A problem of the job is logged as its
// severity and place before its message ("ERROR: vbox_job.xml line 3: "):
// the message is the program's text.
bool program_writes(const std::vector<PROGRAM_TEXT>& texts, std::string message) {
    if (message.compare(0, 1, "\n") == 0) message.erase(0, 1);
    message.erase(0, problem_place_length(message));
    for (const PROGRAM_TEXT& t : texts) {
        std::string text = message;
        size_t ends = t.text.size() - t.text.find_last_not_of('\n') - 1;
        if (t.text.find_last_not_of('\n') == std::string::npos) continue;
        text += std::string(ends, '\n');
        if (matches(t.pieces, 0, text, 0)) return true;
    }
    return false;
}

// Every VBoxManage run ends without an answer; waits take no time but
// move the runner's clock on.
class UNANSWERED_RUNNER final : public COMMAND_RUNNER {
public:
    RUN_RESULT run(const COMMAND&, std::string& output) override {
        output.clear();
        return {1, 0};
    }
    void pause(double seconds) override { clock_ += seconds; }
    double now() override { return clock_; }

private:
    double clock_ = 0;
};

class TroubleshootingReference : public testing::Test {
protected:
    std::string page = read_file(KELP_SOURCE_DIR "/docs/troubleshooting.md");
};

TEST_F(TroubleshootingReference, EveryLogLineIsOneTheProgramWrites) {
    ASSERT_FALSE(page.empty());
    std::vector<PROGRAM_TEXT> texts = program_texts();
    // The reader itself: a known text matches, with its values filled in.
    ASSERT_TRUE(program_writes(texts, "ERROR: Cannot parse job file: -112"));
    ASSERT_FALSE(program_writes(texts, "ERROR: Cannot parse the job file: -112"));

    std::vector<std::string> blocks = markdown_code_blocks(page, "log");
    ASSERT_GE(blocks.size(), 10u);
    for (const std::string& block : blocks) {
        for (const std::string& message : block_messages(block)) {
            EXPECT_TRUE(program_writes(texts, message)) << "not a text of the program:\n" << message;
        }
    }
}

TEST_F(TroubleshootingReference, StatusNamesMeanWhatTheProgramReadsInThem) {
    struct MEANING {
        const char* words;
        bool (VM_CONTROL::*classifier)();
    } meanings[] = {
        {"switched off in the firmware", &VM_CONTROL::log_shows_hwvirt_disabled},
        {"held by another hypervisor", &VM_CONTROL::log_shows_hwvirt_in_use},
        {"missing from the processor", &VM_CONTROL::log_shows_hwvirt_missing},
        {"the host is out of memory", &VM_CONTROL::log_shows_host_out_of_memory},
        {"the disk is full", &VM_CONTROL::log_shows_disk_full},
    };
    std::vector<std::vector<std::string>> rows = markdown_table_rows(page, "## Status names in the VM log");
    ASSERT_GE(rows.size(), 4u);
    TempDir slot("troubleshooting");
    ScopedChdir in_slot(slot.path());
    ASSERT_TRUE(in_slot.entered());
    std::filesystem::create_directories("vm/Logs");
    VM_SETTINGS settings;
    settings.vm_base_name = "vm";
    for (const std::vector<std::string>& row : rows) {
        ASSERT_EQ(row.size(), 2u);
        ASSERT_TRUE(write_file("vm/Logs/VBox.log", "00:00:01.000000 Power up failed: " + row[0] + "\n"));
        UNANSWERED_RUNNER runner;
        std::unique_ptr<VM_CONTROL> vm = make_vm_control(runner);
        vm->configure(settings, VBOX_JOB(), APP_INIT_DATA());
        // The state query reads the log's end for the classifiers.
        vm->refresh_state(false);
        bool known = false;
        for (const MEANING& m : meanings) {
            bool documented = row[1] == m.words;
            known = known || documented;
            EXPECT_EQ(documented, ((*vm).*m.classifier)()) << row[0] << ": " << m.words;
        }
        EXPECT_TRUE(known) << row[1];
    }
}

TEST_F(TroubleshootingReference, ResultCodesHaveTheirNamesAndExitStatuses) {
    std::vector<std::vector<std::string>> rows = markdown_table_rows(page, "## Exit statuses and result codes");
    ASSERT_GE(rows.size(), 5u);
    for (const std::vector<std::string>& row : rows) {
        ASSERT_GE(row.size(), 3u);
        int code = static_cast<int>(static_cast<uint32_t>(strtoul(row[0].c_str(), nullptr, 16)));
        const char* name = vboxmanage::vbox_result_name(code);
        EXPECT_STREQ(row[1].c_str(), name ? name : "") << row[0];
        EXPECT_EQ(row[2], std::to_string(code & 0xFF)) << row[0];
    }
}

}  // namespace
