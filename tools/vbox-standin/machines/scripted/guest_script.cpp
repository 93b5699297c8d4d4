/*
 * Turns a text script into a guest whose behaviour follows a clock handed in by the caller. parse
 * fills the settings and the action list; the other methods only read them, so what is due depends
 * on the times passed in and not on a position remembered here. Calls to advance must therefore
 * cover the clock in adjoining intervals, as a gap skips actions and an overlap repeats them.
 * Effects land in the shared folder and the log, while a shutdown or failure of the guest is
 * returned as an event. poll_floppy works apart from the clock, whenever it is called.
 */
#include "tools/vbox-standin/machines/scripted/guest_script.h"

#include <unistd.h>
#include <utime.h>

#include <cmath>
#include <cstdio>

#include "floppy/floppy_io.h"
#include "tools/vbox-standin/text_util.h"

namespace vbox_standin {
namespace {

constexpr int floppy_image_size = 28672;
// Lies two bytes before the end of an image of floppy_image_size, so the size check in poll_floppy
// ensures this byte exists.
constexpr int host_to_guest_control = 28670;

// Plain names only: the guest cannot write outside its shared folder.
bool valid_file_name(const std::string& name) {
    // Names such as ".hidden" or "a..b" pass, since they stay within the folder.
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// "\n" in script text is a line feed, "\\" a backslash.
std::string decode_text(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both characters are consumed together, so two backslashes followed by "n" give a
        // backslash and the letter "n", not a line feed. Other pairs such as "\t", and a backslash
        // at the very end, stay as written.
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == '\\')) {
            out += text[i + 1] == 'n' ? '\n' : '\\';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits off the first blank-separated word of `rest`.
std::string take_word(std::string& rest) {
    // From "5 log hi" this returns "5" and leaves "log hi". With nothing left it returns an empty
    // word, which is how parse notices a missing name.
    rest = trim(rest);
    size_t blank = rest.find_first_of(" \t");
    std::string word = rest.substr(0, blank);
    rest = blank == std::string::npos ? "" : trim(rest.substr(blank));
    return word;
}

bool crossed(double from, double to, double t) {
    // Open at the start and closed at the end, so a time on a boundary fires once: 1.1 falls in
    // the step from 1.0 to 1.1 and not in the one from 1.1 to 1.2. An action at time 0 needs the
    // boot step, where `from` is negative.
    return from < t && t <= to;
}

void touch(const std::string& path) {
    // utime works only on an existing file; its null argument then sets the file's times to now.
    if (!path_exists(path)) append_to_file(path, "");
    utime(path.c_str(), nullptr);
}

}  // namespace

bool GUEST_SCRIPT::looks_like_script(const std::string& text) {
    return starts_with(text, "#guest-script");
}

// Actions are appended and settings stored as the lines are read, so each object should parse one
// script, and after a false return it holds the lines before the bad one.
bool GUEST_SCRIPT::parse(const std::string& text, std::string& error) {
    int number = 0;
    for (const std::string& raw : split(text, '\n')) {
        // Blank lines and comments are counted too, so the number in the error matches the line in
        // the script.
        ++number;
        std::string rest = trim(raw);
        if (rest.empty() || rest[0] == '#') continue;
        // Composed before take_word starts to eat up `rest`, so the error shows the whole line.
        std::string bad = "line " + std::to_string(number) + ": " + rest;
        std::string verb = take_word(rest);
        double a = 0, b = 0;
        if (verb == "heartbeat" || verb == "progress") {
            std::string name = take_word(rest);
            // The number must be above 0 because advance divides by it.
            if (!valid_file_name(name) || !parse_number(take_word(rest), a) || a <= 0 ||
                !rest.empty()) {
                error = bad;
                return false;
            }
            (verb == "heartbeat" ? heartbeat_file_ : progress_file_) = name;
            (verb == "heartbeat" ? heartbeat_interval_ : progress_duration_) = a;
        } else if (verb == "floppy") {
            floppy_file_ = take_word(rest);
            if (!valid_file_name(floppy_file_) || !rest.empty()) {
                error = bad;
                return false;
            }
        } else if (verb == "shell") {
            // Takes the rest of the line as one piece, blanks included.
            shell_script_ = rest;
            if (shell_script_.empty()) {
                error = bad;
                return false;
            }
        } else if (verb == "cpu") {
            if (!parse_number(take_word(rest), cpu_) || cpu_ < 0 || cpu_ > 100 || !rest.empty()) {
                error = bad;
                return false;
            }
        } else if (verb == "network") {
            // The words are taken from left to right, so the first number is the receive rate and
            // the second the send rate.
            if (!parse_number(take_word(rest), a) || !parse_number(take_word(rest), b) || a < 0 ||
                b < 0 || !rest.empty()) {
                error = bad;
                return false;
            }
            rx_rate_ = a;
            tx_rate_ = b;
        } else if (verb == "at") {
            GUEST_ACTION action;
            if (!parse_number(take_word(rest), action.time) || action.time < 0) {
                error = bad;
                return false;
            }
            action.verb = take_word(rest);
            const std::string& v = action.verb;
            bool ok = true;
            if (v == "file" || v == "append" || v == "remove") {
                action.name = take_word(rest);
                action.text = decode_text(rest);
                ok = valid_file_name(action.name) && (v != "remove" || rest.empty());
            } else if (v == "symlink") {
                // The target is taken as it stands: pointing outside the
                // shared folder is the point of a hostile guest.
                action.name = take_word(rest);
                // Taken as a single word, so a link target cannot contain blanks.
                action.text = take_word(rest);
                ok = valid_file_name(action.name) && !action.text.empty() && rest.empty();
            } else if (v == "sparse") {
                action.name = take_word(rest);
                ok = valid_file_name(action.name) && parse_integer(take_word(rest), action.size) &&
                     action.size >= 0;
                action.text = decode_text(rest);
            } else if (v == "log" || v == "lograw") {
                action.text = decode_text(rest);
            } else if (v == "cpu") {
                ok = parse_number(take_word(rest), a) && a >= 0 && a <= 100 && rest.empty();
                // The load travels in the text field: 12.5 is kept as "12.500000" and turned back
                // into a number by cpu_percent.
                action.text = std::to_string(a);
            } else {
                // Unknown verbs are refused here, so advance needs no case for them.
                ok = (v == "poweroff" || v == "crash" || v == "guru") && rest.empty();
            }
            if (!ok) {
                error = bad;
                return false;
            }
            // Kept in the order of the script, not sorted by time; advance and cpu_percent both
            // take this order into account.
            actions_.push_back(action);
        } else {
            error = bad;
            return false;
        }
    }
    return true;
}

GUEST_EVENT GUEST_SCRIPT::advance(double from, double to, GUEST_WORLD& world) const {
    const std::string& shared = world.shared_dir;
    // Looked up anew on each call, so a folder that appears or vanishes while the guest runs is
    // noticed.
    bool can_write = !shared.empty() && is_directory(shared);
    // Touched at boot and whenever a multiple of the interval is passed. With an interval of 5, a
    // step from 9.95 to 10.05 raises the quotient's whole part from 1 to 2. A step that passes
    // several multiples touches the file once.
    if (!heartbeat_file_.empty() && can_write &&
        (from < 0 ||
         std::floor(to / heartbeat_interval_) > std::floor(from / heartbeat_interval_))) {
        touch(shared + "/" + heartbeat_file_);
    }
    if (!progress_file_.empty() && can_write && (from < 0 || std::floor(to) > std::floor(from))) {
        char line[64];
        // With a duration of 20, a step ending at 5.03 writes 5 / 20 = 0.250000. Once the duration
        // is over the value stays at 1.
        snprintf(line, sizeof line, "%.6f\n", std::fmin(1.0, std::floor(to) / progress_duration_));
        append_to_file(shared + "/" + progress_file_, line);
    }
    GUEST_EVENT event = GUEST_EVENT::NONE;
    // Goes on after an event, so the remaining actions of the same interval are still carried out.
    // Two actions in one interval run in script order, even if their times are the other way
    // round.
    for (const GUEST_ACTION& action : actions_) {
        if (!crossed(from, to, action.time)) continue;
        const std::string& v = action.verb;
        std::string path = shared + "/" + action.name;
        bool writes = v == "file" || v == "append" || v == "remove" || v == "symlink" || v == "sparse";
        if (writes && !can_write) {
            if (world.log) world.log->guest("no shared folder for " + action.name);
        } else if (v == "file") {
            write_file_atomic(path, action.text);
        } else if (v == "append") {
            append_to_file(path, action.text);
        } else if (v == "remove") {
            unlink(path.c_str());
        } else if (v == "symlink") {
            // symlink fails when the name is taken, so an earlier file or link makes way first.
            unlink(path.c_str());
            if (symlink(action.text.c_str(), path.c_str()) != 0 && world.log) {
                world.log->guest("symlink failed for " + action.name);
            }
        } else if (v == "sparse") {
            write_file_atomic(path, action.text, action.size);
        } else if (v == "log" && world.log) {
            world.log->guest(action.text);
        } else if (v == "lograw" && world.log) {
            world.log->line(action.text);
        } else if (v == "poweroff" && event == GUEST_EVENT::NONE) {
            event = GUEST_EVENT::POWEROFF;
        } else if (v == "guru" && event != GUEST_EVENT::CRASH) {
            event = GUEST_EVENT::GURU;
        } else if (v == "crash") {
            event = GUEST_EVENT::CRASH;
        }
    }
    return event;
}

void GUEST_SCRIPT::poll_floppy(GUEST_WORLD& world) const {
    if (floppy_file_.empty() || world.floppy_image.empty() || world.shared_dir.empty()) return;
    FILE* f = fopen(world.floppy_image.c_str(), "rb");
    if (!f) return;
    // The control byte is read directly first, so the channel is opened only when it is 1. An
    // image that is too short leaves this at 0, and a failed read gives EOF; both count as nothing
    // waiting.
    int waiting = 0;
    if (fseek(f, 0, SEEK_END) == 0 && ftell(f) >= floppy_image_size &&
        fseek(f, host_to_guest_control, SEEK_SET) == 0) {
        waiting = fgetc(f);
    }
    fclose(f);
    if (waiting != 1) return;
    FloppyIONS::FloppyIO channel(world.floppy_image.c_str(), FloppyIONS::F_GUEST |
                                                                 FloppyIONS::F_NOCREATE |
                                                                 FloppyIONS::F_NORESET);
    std::string message;
    if (!channel.ready() || channel.receive(message) < 0) {
        if (world.log) world.log->guest("floppy read failed: " + channel.error_text);
        return;
    }
    // Each message replaces the one before in the same file.
    write_file_atomic(world.shared_dir + "/" + floppy_file_, message);
    if (world.log)
        world.log->guest("floppy message of " + std::to_string(message.size()) + " bytes");
}

double GUEST_SCRIPT::cpu_percent(double clock) const {
    double percent = cpu_;
    // Below every action time, since parse refuses negative ones, so the first match is always
    // accepted.
    double latest = -1;
    for (const GUEST_ACTION& action : actions_) {
        // Worked out from the clock each time, so the load is right after the clock jumps back to
        // a snapshot. With "cpu 10", "at 5 cpu 80" and "at 20 cpu 0", clock 12 gives 80. For equal
        // times the later script line wins because of the >=.
        if (action.verb == "cpu" && action.time <= clock && action.time >= latest) {
            latest = action.time;
            percent = atof(action.text.c_str());
        }
    }
    return percent;
}

}  // namespace vbox_standin
