#pragma once

#include "platform/platform.h"

namespace velkar {

// fopen for a UTF-8 path.
using platform::OpenFile;

}  // namespace velkar
