#include <dlfcn.h>

#include <cassert>

#include "tessel/core/loader.h"

namespace tessel::internal::loader {

void* open_library(const std::string& path) {
    // A name without a slash would make dlopen search LD_LIBRARY_PATH and the system folders.
    assert(!path.empty() && path.front() == '/');
    return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* find_symbol(void* library, const std::string& name) {
    // Forget an older error, so that a failure reported after this call is this call's.
    ::dlerror();
    return ::dlsym(library, name.c_str());
}

void close_library(void* library) {
    ::dlclose(library);
}

std::string last_error() {
    const char* text = ::dlerror();
    return text != nullptr ? std::string(text) : std::string();
}

}  // namespace tessel::internal::loader
