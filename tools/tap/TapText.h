#pragma once
// The tools' shared text helpers, under the names the tap's files use.

#include "ToolText.h"

namespace tap {

using tools::Format;
using tools::Narrow;
using tools::Widen;

}  // namespace tap
