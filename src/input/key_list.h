#pragma once
// The sample, site and group list files of the input and output filters:
// one key per line, a title before and a count line after (only when
// something was read); repeated keys count as lines but are stored once.
// Only the presence of a key matters; the flag is never read.

#include <cstdint>
#include <map>
#include <string>

// Names and labels: the whole line, blanks and carriage returns included.
void readNameList(const std::string& file, const std::string& title, const std::string& countText,
                  std::map<std::string, bool>& keys);

// Positions: the line's leading integer, 0 without digits; a value outside
// the int32 range ends the run naming the file and line.
void readPositionList(const std::string& file, const std::string& title, const std::string& countText,
                      std::map<int32_t, bool>& keys);
