#pragma once
// Code below the modes reports a failure by throwing myException; the mode
// driver shows its text. This checks that a call throws it and that the
// text holds the fragment the user is meant to see.

#include <gmock/gmock.h>

#include "utils/lfile.h"

#define EXPECT_FAILS_WITH(statement, fragment) \
	EXPECT_THAT([&] { statement; }, ::testing::ThrowsMessage<myException>(::testing::HasSubstr(fragment)))

// The same with a regular expression (POSIX extended, as in death tests).
#define EXPECT_FAILS_MATCHING(statement, regex) \
	EXPECT_THAT([&] { statement; }, ::testing::ThrowsMessage<myException>(::testing::ContainsRegex(regex)))
