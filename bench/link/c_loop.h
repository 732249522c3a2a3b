#pragma once

namespace kxbench {

// The reference side's whole life, on the child's main thread.
int runCLoop(const char *device, const char *capturePath, bool repliesPerRead);

} // namespace kxbench
