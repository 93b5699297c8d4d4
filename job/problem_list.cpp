#include "job/problem_list.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace {

// What a declined value should have been.
const char* expected_form(JOB_VALUE value) {
    switch (value) {
    case JOB_VALUE::number: return "a number";
    case JOB_VALUE::integer: return "an integer";
    case JOB_VALUE::flag: return "a flag (<name/>, or a number: 0 is off)";
    default: return "a text";
    }
}

// True if `text` reads whole as a value of that kind, as the element
// readers convert it; the element was then declined for its end tag.
bool converts(JOB_VALUE value, const std::string& text) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    if (value == JOB_VALUE::number) {
        strtod(text.c_str(), &end);
    } else {
        long v = strtol(text.c_str(), &end, 0);
        if (value == JOB_VALUE::integer && (v < INT_MIN || v > INT_MAX)) return false;
    }
    return *end == 0 && (errno != ERANGE || value == JOB_VALUE::flag);
}

// True when nothing is left to read.
bool input_ended(TEXT_STREAM& stream) {
    int c = stream.next_char();
    stream.put_back(c);
    return c == EOF;
}

}  // namespace

PROBLEM_LIST::PROBLEM_LIST(XML_PARSER& xp, std::vector<std::string>& lines, const std::vector<JOB_ELEMENT>& known)
    : xp_(xp), lines_(lines), known_(known) {}

void PROBLEM_LIST::add(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Values come from the file: a line feed or other control byte in one
    // must not break the line in two.
    for (char* c = text; *c; ++c) {
        if (static_cast<unsigned char>(*c) < 0x20) *c = '?';
    }
    lines_.push_back(text);
}

void PROBLEM_LIST::add_stop(const char* expected_end) {
    const int l = xp_.stream->line, c = xp_.stream->column;
    switch (xp_.stop) {
    case XML_PARSER::STOP::overflow:
        add("vbox_job.xml line %d, column %d: a tag or text longer than %d bytes", l, c, XML_PARSER::ITEM_SIZE - 1);
        break;
    case XML_PARSER::STOP::unfinished:
        if (strcmp(xp_.item, "!--") == 0) {
            add("vbox_job.xml line %d, column %d: a comment \"<!--\" is never closed with \"-->\"", l, c);
        } else {
            add("vbox_job.xml line %d, column %d: the file ends inside \"%.60s\" before %s", l, c, xp_.item,
                expected_end);
        }
        break;
    default:
        if (!ended_in_.empty()) {
            add("vbox_job.xml line %d, column %d: the file ends inside <%s> before %s", l, c, ended_in_.c_str(),
                expected_end);
        } else {
            add("vbox_job.xml line %d, column %d: the file ends before %s", l, c, expected_end);
        }
        break;
    }
}

void PROBLEM_LIST::add_unread_text() {
    if (!skipping_.empty()) return;
    add("vbox_job.xml line %d: text \"%.60s\" outside any element", line(), xp_.item);
}

void PROBLEM_LIST::add_unread_tag(const char* parent) {
    std::string item = xp_.item;
    if (!skipping_.empty()) {
        if (item == skipping_) skipping_.clear();
        return;
    }
    if (item.empty()) {
        add("vbox_job.xml line %d: a tag without a name", line());
        return;
    }
    if (item[0] == '/') {
        if (find(item.substr(1)) == nullptr) {
            add("vbox_job.xml line %d: end tag <%s> without its start tag", line(), item.c_str());
        }
        return;
    }
    bool self_closing = item.back() == '/';
    std::string name = self_closing ? item.substr(0, item.size() - 1) : item;
    const JOB_ELEMENT* known = find(name);
    if (known == nullptr) {
        add("vbox_job.xml line %d: unknown element <%s>%s%s", line(), name.c_str(), *parent ? " inside " : "",
            parent);
        if (!self_closing) skipping_ = "/" + name;
    } else if (known->value == JOB_VALUE::text || known->value == JOB_VALUE::name) {
        if (input_ended(*xp_.stream)) {
            ended_in_ = name;  // told by add_stop
            return;
        }
        add("vbox_job.xml line %d: <%s> could not be read as a text", line(), name.c_str());
    } else if (!self_closing && converts(known->value, xp_.last_value)) {
        add("vbox_job.xml line %d: <%s> is not closed by </%s>", line(), name.c_str(), name.c_str());
    } else {
        add("vbox_job.xml line %d: <%s> holds \"%s\", which is not %s", line(), name.c_str(),
            self_closing ? "" : xp_.last_value.c_str(), expected_form(known->value));
    }
}

bool PROBLEM_LIST::refuse_name(const char* element, const std::string& name) {
    const char* fault = guest_file_name_fault(name);
    if (fault == nullptr) return false;
    add("vbox_job.xml line %d: <%s> holds \"%s\": a guest file name %s", line(), element, name.c_str(), fault);
    return true;
}

const JOB_ELEMENT* PROBLEM_LIST::find(const std::string& name) const {
    for (const JOB_ELEMENT& e : known_) {
        if (name == e.name) return &e;
    }
    return nullptr;
}
