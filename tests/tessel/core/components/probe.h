#pragma once
// What the test components did, in order, kept outside them: a component's own state is gone
// once it is unloaded, which is exactly what the tests want to see happen last.
// Events: "create:<name>", "close:<name>", "unload:<name>", "sample_entry:<length>",
// "sample_fill", "format_entry:<length>", "format_fill".

#include <string>
#include <vector>

namespace component_probe {

__attribute__((visibility("default"))) void record(const std::string& event);
// The events since the last call, oldest first.
__attribute__((visibility("default"))) std::vector<std::string> take();

}  // namespace component_probe
