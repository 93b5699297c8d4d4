// The words of a command line, split as /bin/sh would split them, for a
// small safe part of the shell's syntax: enough for the command lines the
// VM controller builds, so that they can be started without a shell.
#pragma once

#include <string>
#include <vector>

// Splits `line` into the argument vector the shell would give the program
// it runs, and returns true; returns false, with `words` unspecified, when
// the line holds anything whose meaning needs the shell.
//
// Accepted: words separated by spaces and tabs, made of adjacent segments
// that are joined into one word:
// - unquoted letters, digits and `-_./:,+@%=`;
// - double-quoted text, in which a backslash before `"`, `\`, `$` or a
//   backquote gives that character and a backslash before anything else
//   stays a backslash (an unescaped `$` or backquote needs the shell);
// - single-quoted text, taken literally.
// `""` and `''` give an empty word.
//
// Needs the shell: any other unquoted character (expansions, operators,
// redirections, patterns, comments, a backslash), a newline or NUL byte
// anywhere, an unterminated quote, a line without words, and a first word
// that is empty, holds `=` (an assignment) or names a shell keyword or
// built-in command (the shell would run its own, not the program).
bool split_command_words(const std::string& line, std::vector<std::string>& words);
