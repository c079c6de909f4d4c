#pragma once
// The release identifier shown by the banner, by the log's version line and
// by --source: one setting for all three.

#define VORSKEN_VERSION_MAJOR "1"
#define VORSKEN_REVISION "12"
#define VORSKEN_RELEASE VORSKEN_VERSION_MAJOR ".r" VORSKEN_REVISION
