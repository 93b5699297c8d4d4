// Splitting a command line into words without a shell, for the safe part
// of the shell's syntax only.
#include "vm/command_words.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

bool plain_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           strchr("-_./:,+@%=", c) != nullptr;
}

// Keywords and built-in commands of the usual system shells (POSIX, dash,
// bash), sorted: as a first word the shell runs its own command or parses
// a compound one, so such a line is left to the shell.
constexpr const char* SHELL_OWN_WORDS[] = {
    ".", ":", "alias", "bg", "bind", "break", "builtin", "caller", "case", "cd", "chdir", "command", "compgen",
    "complete", "compopt", "continue", "coproc", "declare", "dirs", "disown", "do", "done", "echo", "elif", "else",
    "enable", "esac", "eval", "exec", "exit", "export", "false", "fc", "fg", "fi", "for", "function", "getopts",
    "hash", "help", "history", "if", "in", "jobs", "kill", "let", "local", "logout", "mapfile", "newgrp", "popd",
    "printf", "pushd", "pwd", "read", "readarray", "readonly", "return", "select", "set", "shift", "shopt",
    "source", "suspend", "test", "then", "time", "times", "trap", "true", "type", "typeset", "ulimit", "umask",
    "unalias", "unset", "until", "wait", "while",
};

constexpr bool before(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b);
}

constexpr bool sorted_words() {
    for (size_t i = 1; i < std::size(SHELL_OWN_WORDS); ++i) {
        if (!before(SHELL_OWN_WORDS[i - 1], SHELL_OWN_WORDS[i])) return false;
    }
    return true;
}
static_assert(sorted_words(), "the binary search needs the words sorted");

bool shell_own_word(const std::string& word) {
    return std::binary_search(std::begin(SHELL_OWN_WORDS), std::end(SHELL_OWN_WORDS), word.c_str(), before);
}

// Reads the double-quoted segment whose opening quote is at `i`, appending
// its value to `word`; leaves `i` after the closing quote. False when the
// segment needs the shell.
bool read_double_quoted(const std::string& line, size_t& i, std::string& word) {
    for (++i; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            ++i;
            return true;
        }
        if (c == '$' || c == '`') return false;
        if (c == '\\' && i + 1 < line.size() && strchr("\"\\$`", line[i + 1]) != nullptr) c = line[++i];
        word += c;
    }
    return false;
}

bool read_single_quoted(const std::string& line, size_t& i, std::string& word) {
    size_t end = line.find('\'', i + 1);
    if (end == std::string::npos) return false;
    word.append(line, i + 1, end - i - 1);
    i = end + 1;
    return true;
}

}  // namespace

bool split_command_words(const std::string& line, std::vector<std::string>& words) {
    words.clear();
    if (line.find_first_of(std::string("\n\0", 2)) != std::string::npos) return false;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        std::string word;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            char c = line[i];
            if (c == '"') {
                if (!read_double_quoted(line, i, word)) return false;
            } else if (c == '\'') {
                if (!read_single_quoted(line, i, word)) return false;
            } else if (plain_character(c)) {
                word += c;
                ++i;
            } else {
                return false;
            }
        }
        words.push_back(word);
    }
    if (words.empty()) return false;
    const std::string& program = words.front();
    return !program.empty() && program.find('=') == std::string::npos && !shell_own_word(program);
}
