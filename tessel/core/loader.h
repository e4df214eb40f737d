#pragma once
// Loading a dynamic library by path, for the privacy data reader. Private to the library: one
// implementation per platform (loader_linux.cpp), chosen by the build.
// Threading: the last error is per thread; take it on the thread whose call failed, before
// any other loader call.

#include <string>

namespace tessel::internal::loader {

// Loads the library at path, resolving all its symbols now and keeping them out of the global
// namespace. Pre: path is absolute, so that no system search path is ever consulted.
// Returns the library's handle, or null on failure (see last_error).
void* open_library(const std::string& path);

// The address of the symbol name in the library, or null when it has none.
void* find_symbol(void* library, const std::string& name);

// Releases a handle of open_library; the library is unloaded with its last handle.
void close_library(void* library);

// The text of the last failed loader call on this thread, or empty when there is none.
// Taking it clears it.
std::string last_error();

}  // namespace tessel::internal::loader
