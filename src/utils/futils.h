#pragma once
// File tests and the packed flag-vector record.

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

class futils {
public:
	// Regular files and readable devices or pipes; never directories.
	[[nodiscard]] static bool isFile(std::string filename);
	// Creates or truncates the file; false when it cannot be written.
	[[nodiscard]] static bool createFile(std::string filename);
	// True when the file could be written: an existing one opens for
	// writing (it is not truncated, nor is its time changed) and is no
	// folder; for a regular or new file the folder also takes a new file
	// (tried with a temporary file, removed at once). Nothing of the user's
	// is created or changed.
	[[nodiscard]] static bool canWrite(const std::string& filename);
	static std::string extensionFile(const std::string& filename);
	// The folder part of a file name, up to and with its last '/'; empty
	// for a name without one (the working folder).
	static std::string folderOf(const std::string& filename);
	// The longest file name (bytes of its last component) that `folder`
	// takes ("" is the working folder); NAME_MAX when it cannot be told.
	static size_t nameLimit(const std::string& folder);

	// int32 count, then ceil(n/8) bytes, flag i at bit i%8 of byte i/8.
	static void bool2binary(const std::vector<bool>& V, std::ostream& fd);
	// False on a short read or a bad count; grows as data arrives.
	[[nodiscard]] static bool binary2bool(std::vector<bool>& V, std::istream& fd);
};
