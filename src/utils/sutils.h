#pragma once
// Tokenising and number, flag and date formatting.

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

class sutils {
public:
	// Split at blanks and tabs; strips one carriage return from the last token.
	static int tokenize(const std::string& line, std::vector<std::string>& tokens);
	// Split at any character of `separators`; same carriage-return rule.
	static int tokenize(const std::string& line, std::vector<std::string>& tokens, const std::string& separators);
	// Split at blanks and tabs, stopping at n tokens (n compared unsigned); no CR stripping.
	static int tokenize(const std::string& line, std::vector<std::string>& tokens, int n);

	static std::string int2str(int n);
	static std::string int2str(const std::vector<int>& v);
	static std::string long2str(long n);
	static std::string double2str(double n, int prc = 4);
	static std::string double2str(const std::vector<double>& v, int prc = 4);
	static std::string bool2str(const std::vector<bool>& v);
	static std::string date2str(const time_t* t, std::string format);
	// A list for a message: "A", "A and B", "A, B and C".
	static std::string joined(const std::vector<std::string>& parts);

	// Text read from a file, as a message may quote it: every control byte
	// (below 0x20, and 0x7F) written as an escape, \t, \r and \n by name and
	// the others as \xHH, so that a NUL or a carriage return in a field can
	// neither cut the message short nor hide in it. Other bytes stay as
	// they are.
	static std::string printable(std::string_view text);
};
