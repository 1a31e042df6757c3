// Numbers as service engineers type them, on the command line and in shell scripts.
#pragma once

#include <string>

// A whole number within [least, most]: decimal digits (a leading zero is still decimal: 010 is
// ten, 08 is eight), or 0x and hexadecimal digits, with an optional minus sign in front. Anything
// else, or a number out of range, is a usage error that names `what`. The rules are those of
// boardlink/src/number_text.h, which the simulator's setting file reads with too.
long long parse_number(const std::string& text, long long least, long long most, const std::string& what);

// The same rules without the error: false when `text` is no number of that form within [least, most].
bool read_number(const std::string& text, long long least, long long most, long long& value);
