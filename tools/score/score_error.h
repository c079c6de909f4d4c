#pragma once
// Unreadable or malformed input of vkscore; the message names the file and,
// where there is one, the line. The command line exits with status 2.

#include <stdexcept>
#include <string>

namespace vkscore {

class score_error : public std::runtime_error {
public:
	using std::runtime_error::runtime_error;
};

}
