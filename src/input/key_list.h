#pragma once
// The sample, site and group list files of the input and output filters:
// one key per line, a title before and a count line after (only when
// something was read); repeated keys count as lines but are stored once.
// A carriage return and the blanks and tabs around a line are not part of
// its key (a list written on another system, or padded by hand, would
// otherwise match nothing); blank lines give no key. Both readers return
// the number of lines that gave a key (repeats included).

#include <cstdint>
#include <map>
#include <string>

// Names and labels: the whole line, stripped. New keys map to false.
int readNameList(const std::string& file, const std::string& title, const std::string& countText,
                 std::map<std::string, bool>& keys);

// Positions: the line's first field, which must be a whole position (an
// integer from 0 to 2147483647; further fields are ignored). Anything else
// ends the run naming the file and the line: read as its leading digits
// or as 0 it would silently drop or keep another site. New keys map to
// false.
int readPositionList(const std::string& file, const std::string& title, const std::string& countText,
                     std::map<int32_t, bool>& keys);
