// Reading a run of decimal integers with fixed separators, such as a
// version "5.1.26" or a log time stamp "00:01:02.345678".
#pragma once

// Reads strlen(separators) + 1 integers from the start of `text` the way
// sscanf does with "%d" joined by those separators (white space allowed
// before each number, a sign allowed, anything may follow the last one).
// False when fewer are read or one does not fit an int; `numbers` must
// hold that many.
bool read_separated_ints(const char* text, const char* separators, int* numbers);
