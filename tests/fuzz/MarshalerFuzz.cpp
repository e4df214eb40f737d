// Deserialises strings from any bytes, in an exactly sized heap copy, until the marshaler
// refuses a step; then measures and serialises what it read, which must give back the bytes it
// consumed.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "zq/marshaler.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "marshaler fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using zq::net::marshaler;
    // Sized to the input exactly, so a memory checker can see a read past the end; a zero-length
    // array still gives a non-null pointer.
    const std::unique_ptr<char[]> input(new char[size]);
    if (size != 0) {
        std::memcpy(input.get(), data, size);
    }
    marshaler reader(static_cast<const char*>(input.get()), size, marshaler::deserializing);
    std::vector<std::string> fields;
    for (;;) {
        // Each accepted step must advance by at least 8, so an input of 20 bytes allows at most
        // two steps before the refusal that ends the loop.
        const std::uint64_t before = reader.position();
        std::string text = "untouched";
        try {
            // Only std::out_of_range counts as a refusal; another exception type escapes and ends
            // the run.
            reader.archive(text);
        } catch (const std::out_of_range&) {
            if (reader.position() != before || text != "untouched") {
                fail("a refused step changed the position or the string");
            }
            break;
        }
        // A string takes 8 bytes plus its contents: reading "abc" at position 0 must leave the
        // position at 11.
        if (reader.position() < before + 8 || reader.position() > size ||
            reader.position() - before != 8 + text.size()) {
            fail("a step moved the position wrongly");
        }
        fields.push_back(std::move(text));
    }

    marshaler measure(marshaler::measuring);
    for (std::string& field : fields) {
        measure.archive(field);
    }
    if (measure.position() != reader.position()) {
        fail("measuring disagrees with deserialising");
    }
    // The buffer has just the measured size, leaving the writer no slack.
    const std::unique_ptr<char[]> output(new char[measure.position()]);
    marshaler writer(output.get(), measure.position(), marshaler::serializing);
    for (std::string& field : fields) {
        writer.archive(field);
    }
    // Positions are compared first, which keeps memcmp within both buffers; input bytes after the
    // last accepted string are not compared.
    if (writer.position() != reader.position() ||
        std::memcmp(output.get(), input.get(), writer.position()) != 0) {
        fail("serialising what was read gave other bytes");
    }
    return 0;
}
