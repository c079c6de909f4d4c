#pragma once
// Shared helpers of the phylogeny module tests: trees from the C test host
// owned by RAII, and output files collected in memory.

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>

#include "test_host.h"

// A FILE whose text is kept in memory.
class memory_file {
public:
	memory_file() { fp_ = open_memstream(&buffer_, &size_); }
	~memory_file()
	{
		if (fp_ != nullptr)
			fclose(fp_);
		free(buffer_);
	}
	memory_file(const memory_file&) = delete;
	memory_file& operator=(const memory_file&) = delete;

	FILE* get() const { return fp_; }
	std::string text()
	{
		fflush(fp_);
		return std::string(buffer_, size_);
	}

private:
	FILE* fp_ = nullptr;
	char* buffer_ = nullptr;
	size_t size_ = 0;
};

struct tree_release {
	void operator()(tree* t) const { th_free(t); }
};
using host_tree = std::unique_ptr<tree, tree_release>;

inline host_tree build_tree(const char* text)
{
	return host_tree(th_build(text));
}

// Rows joined with line ends, each row written out in full so that the
// trailing blanks of a drawing stay visible.
inline std::string lines(std::initializer_list<const char*> rows)
{
	std::string text;
	for (const char* row : rows) {
		text += row;
		text += '\n';
	}
	return text;
}
