#pragma once
// File tests and the packed flag-vector record.

#include <sys/types.h>

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

// Which file a name reaches (futils::identify): two names are one file when
// their identities are equal, however they are spelt.
struct file_identity {
	bool known = false;  // false: not even the folder exists; the name's text stands for it
	dev_t device = 0;
	ino_t inode = 0;
	std::string name;  // empty for an existing file; else the last name in the folder, or the whole text
	bool operator==(const file_identity&) const = default;
};

// Where the symbolic links of a name lead (futils::followLinks).
struct link_walk {
	// The name a write reaches, every link on the way followed (the parts
	// after a link read against the folder that holds it, "." and ".."
	// kept as written); the name itself when it passes no link, or when it
	// cannot be followed.
	std::string target;
	// The name ends at a link of the process file system (/dev/stdout,
	// /dev/fd/3, /proc/self/fd/1): an open descriptor, whose link text
	// ("pipe:[12]", "/x/gone (deleted)") is no name to follow; only the
	// system can open it.
	bool descriptor = false;
	// The number of that descriptor when it is one of this process's own
	// (/dev/stdout: 1); -1 otherwise. Such a name is written through the
	// descriptor itself, never opened again (standard_streams).
	int number = -1;
	// Why the chain is not followed, naming the link: a link of another
	// user in a shared folder, a loop or a chain longer than the system
	// follows. Empty when it is.
	std::string refusal;
};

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
	// Why the regular file that `filename` reaches could be written in
	// place but not replaced, as words for its refusal: in a folder with
	// the sticky bit (/tmp), only the file's owner, the folder's owner or
	// one who may act as any owner may rename over it or remove it. Empty
	// when it may be replaced, or when there is no such file.
	static std::string replaceRefusal(const std::string& filename);
	// The caller may act as the owner of any file (CAP_FOWNER, as root).
	static bool mayActAsAnyOwner();
	static std::string extensionFile(const std::string& filename);
	// What a write to `filename` reaches (followLinks(filename).target).
	static std::string linkTarget(const std::string& filename);
	// Follows the symbolic links of `filename` part by part as the system
	// does when it opens the name (at most 40; a link of the process file
	// system on the way, such as /proc/self/cwd or /dev/fd/N of a folder,
	// stands for the folder it opens, the rest read from there), and by the
	// system's rule for shared folders (a folder writable by all with its
	// sticky bit, such as /tmp): a link there, of a folder on the way or of
	// the file, is followed only when it belongs to the caller or to the
	// folder's owner, whatever the system itself is set to do.
	static link_walk followLinks(const std::string& filename);
	// Opens `filename` for writing from its start (made when missing), as
	// a write goes to a device or a pipe; a name of one of the process's
	// own descriptors (/dev/stdout, /dev/fd/3) is a duplicate of that
	// descriptor, with its offset and its append mode, nothing truncated.
	// -1 with errno when nothing can be opened.
	[[nodiscard]] static int openDirect(const std::string& filename);
	// An existing file by device and inode, so that hard and symbolic links,
	// ./a and a, are one file; a file yet to be made by its folder's device
	// and inode and its last name, after its links.
	static file_identity identify(const std::string& filename);
	// Makes `filename` a new, empty regular file readable and writable as
	// the umask allows, never through an existing name or link, and opens
	// it for writing: its descriptor, or -1 with errno (EEXIST: the name is
	// taken).
	[[nodiscard]] static int openNew(const std::string& filename);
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
