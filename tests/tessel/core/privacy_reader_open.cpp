// Opens the component named on the command line with the privacy data reader and then, for
// comparison, with a plain dlopen of the same name, which does use the library search path.
// Prints one line for each: "reader: loaded" or "reader: <error>", and "search path: loaded"
// or "search path: not found".

#include <dlfcn.h>

#include <exception>
#include <iostream>

#include "tessel/core/privacy_data_reader.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: privacy_reader_open <component>\n";
        return 2;
    }
    try {
        tessel::privacy_data_reader reader(argv[1], "");
        std::cout << "reader: loaded\n";
    } catch (const std::exception& e) {
        std::cout << "reader: " << e.what() << "\n";
    }
    void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    std::cout << "search path: " << (library != nullptr ? "loaded" : "not found") << "\n";
    if (library != nullptr) {
        ::dlclose(library);
    }
    return 0;
}
