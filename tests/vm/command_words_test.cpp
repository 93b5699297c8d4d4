// Splitting command lines without a shell: the words of accepted lines,
// held against what /bin/sh makes of the same lines, and the lines that
// must be left to the shell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/child_process.h"
#include "vm/command_words.h"
#include "vm/vbox_vm.h"

namespace {

using Words = std::vector<std::string>;

// One accepted command line and the words it must split into. Two tests walk the same table, so
// each row is held both against hand-written words and against the shell.
struct ACCEPTED {
    std::string line;
    Words words;
};

// Raw text holding the characters quote_value escapes (double quote, backslash, dollar, backquote)
// next to others that mean nothing special between double quotes. The \\n here is a backslash and
// an n, because a real newline would make the line one for the shell.
const std::string HOSTILE = "say \"hi\" $HOME `id` \\n \\ ';|&<>(){}*?[]~#!";

// HOSTILE must stay above this table, since the last row uses it during static initialisation.
// Between double quotes a backslash goes away only before a special character: "a\nb" keeps it,
// while "\$" gives a plain dollar. Adjacent quoted and bare pieces join, so x"y"'z'w is the single
// word xyzw, and an empty pair of quotes still counts as a word.
const ACCEPTED ACCEPTED_LINES[] = {
    {"VBoxManage -q showvminfo \"vm 1\" --machinereadable ",
     {"VBoxManage", "-q", "showvminfo", "vm 1", "--machinereadable"}},
    {"  tool\ta  \t b  ", {"tool", "a", "b"}},
    {"tool --name=\"a b\" x\"y\"'z'w", {"tool", "--name=a b", "xyzw"}},
    {"tool \"\" '' \"\"''", {"tool", "", "", ""}},
    {"tool \"\\\"\\\\\\$\\`\"", {"tool", "\"\\$`"}},
    {"tool \"a\\nb\\'c\\ d\\\\\"", {"tool", "a\\nb\\'c\\ d\\"}},
    {"tool 'a\\b\"$c`d' \"it's\"", {"tool", "a\\b\"$c`d", "it's"}},
    {"tool \"/Devices/*/ReceiveBytes\" \";|&<>(){}~#!?[]\t\r\"", {"tool", "/Devices/*/ReceiveBytes", ";|&<>(){}~#!?[]\t\r"}},
    {"/usr/bin/tool key=value a-b_c.d/e:f,g+h@i%j", {"/usr/bin/tool", "key=value", "a-b_c.d/e:f,g+h@i%j"}},
    {"tool \"\xc3\xa9t\xc3\xa9\"", {"tool", "\xc3\xa9t\xc3\xa9"}},
    {"tool \"" + vboxmanage::quote_value(HOSTILE) + "\"", {"tool", HOSTILE}},
};

TEST(CommandWordsTest, SplitsAcceptedLinesIntoTheirWords) {
    for (const ACCEPTED& c : ACCEPTED_LINES) {
        Words words;
        EXPECT_TRUE(split_command_words(c.line, words)) << c.line;
        EXPECT_EQ(c.words, words) << c.line;
    }
}

// The same lines given to /bin/sh, with a printf in front that prints
// every word it receives on a line of its own between brackets.
TEST(CommandWordsTest, AcceptedLinesGiveTheWordsTheShellGives) {
    for (const ACCEPTED& c : ACCEPTED_LINES) {
        Words words;
        ASSERT_TRUE(split_command_words(c.line, words)) << c.line;
        std::string expected;
        for (const std::string& word : words) expected += "[" + word + "]\n";
        // printf repeats its format for each argument, and %s prints backslashes as they are, so
        // the words tool, a and b come out as [tool], [a] and [b] on three lines.
        EXPECT_EQ(expected, shell_output("printf '[%s]\\n' " + c.line)) << c.line;
    }
}

TEST(CommandWordsTest, LeavesLinesThatNeedTheShellToIt) {
    // Refused lines include active shell characters outside quotes, unclosed quotes, newlines even
    // inside quotes, and first words that are empty, contain an assignment or name something the
    // shell handles itself. The row with a NUL byte gives its length of 8, as the text would
    // otherwise end at "tool a".
    const std::string lines[] = {
        "",
        " \t ",
        "tool $HOME",
        "tool `id`",
        "tool a|b",
        "tool a &",
        "tool a; tool b",
        "tool <in",
        "tool >out",
        "tool 2>&1",
        "tool (a)",
        "tool *",
        "tool a?",
        "tool [ab]",
        "tool ~",
        "tool #comment",
        "tool {a,b}",
        "tool !",
        "tool a\nb",
        "tool \"a\nb\"",
        std::string("tool a\0b", 8),
        "tool a\\ b",
        "tool \"$HOME\"",
        "tool \"`id`\"",
        "tool \"open",
        "tool 'open",
        "tool \"ends with\\\"",
        "tool a\rb",
        "A=b tool",
        "\"A=b\" tool",
        "\"\" tool",
        "echo hi",
        "printf x",
        ". file",
        ": x",
        "if tool",
        "time tool",
        "exec tool",
    };
    for (const std::string& line : lines) {
        Words words;
        EXPECT_FALSE(split_command_words(line, words)) << line;
    }
}

}  // namespace
