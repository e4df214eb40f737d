/*
 * Keeps events in one mutex-guarded list; take() moves them out and leaves it empty, so each event
 * is returned once.
 */
#include "probe.h"

#include <mutex>
#include <utility>

namespace component_probe {

namespace {
std::mutex mutex;
std::vector<std::string> events;
}  // namespace

void record(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
}

std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(events, {});
}

}  // namespace component_probe
