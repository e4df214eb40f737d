#pragma once
// Test-only seam of AppAssets. The program never includes this header.
// Threading: the facade's thread, like AppAssets.

namespace vesta {

class AppAssets;
class AppAssetsImpl;

// The facade's implementation, owned by the facade: for hooks and direct connections in tests.
AppAssetsImpl* AppAssetsImplForTesting(const AppAssets& assets);

}  // namespace vesta
