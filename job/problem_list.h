// PROBLEM_LIST: the job reader's record of what is wrong with a job file,
// as one line for a person each, while it reads. Internal to job/.
#pragma once

#include <string>
#include <vector>

#include "job/vbox_job.h"
#include "support/xml_parser.h"

class PROBLEM_LIST {
public:
    // Appends to `lines`; `known` are the element names read at this level
    // (under the root, or in a rule). Both are borrowed for the list's life.
    PROBLEM_LIST(XML_PARSER& xp, std::vector<std::string>& lines, const std::vector<JOB_ELEMENT>& known);

    void add(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The line of the item just read.
    int line() const { return xp_.item_line; }

    // Why reading stopped (the parser's `stop`) before `expected_end`.
    void add_stop(const char* expected_end);
    // The parser's current item, which no reader took: a text item, or a
    // tag (the reader of a known element that declined its value may have
    // read on). An unknown element is reported once, with its name: the
    // items up to its end tag are passed over; so is the end tag of a known
    // element whose value was declined (reported with the value). `parent`
    // names the enclosing element, or is empty for the root.
    void add_unread_text();
    void add_unread_tag(const char* parent);
    // Reports a guest file name that guest_file_name_fault refuses, with
    // its element and value; true if it was refused.
    bool refuse_name(const char* element, const std::string& name);

private:
    const JOB_ELEMENT* find(const std::string& name) const;

    XML_PARSER& xp_;
    std::vector<std::string>& lines_;
    const std::vector<JOB_ELEMENT>& known_;
    std::string skipping_;  // the end tag that ends an unknown element
    std::string ended_in_;  // the element whose value ran to the end of input
};
