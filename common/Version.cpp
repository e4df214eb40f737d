/*
 * Converts a version between its three numbers and dotted text. Reading gathers the numbers in
 * locals, so a throw from the separator check leaves the target untouched.
 */
#include "common/Version.h"

#include <istream>
#include <ostream>
#include <stdexcept>

namespace vesta {

Version::~Version() = default;

namespace {

void ExpectSeparator(std::istream& in) {
    char separator = 0;
    // A number that failed earlier also ends here: "x.1.2" fails the stream, so this extraction
    // fails too and throws.
    if (!(in >> separator) || separator != '.') {
        throw std::runtime_error("invalid sep in version, expect '.'");
    }
}

}  // namespace

std::istream& operator>>(std::istream& in, Version& version) {
    std::uint32_t major_number = 0;
    std::uint16_t minor_number = 0;
    std::uint16_t patch_number = 0;
    in >> major_number;
    ExpectSeparator(in);
    in >> minor_number;
    ExpectSeparator(in);
    in >> patch_number;
    // A bad last number still gets here: "1.2.x" stores patch 0 and leaves the stream failed.
    version.major = major_number;
    version.minor = minor_number;
    version.patch = patch_number;
    return in;
}

std::ostream& operator<<(std::ostream& out, const Version& version) {
    return out << version.major << '.' << version.minor << '.' << version.patch;
}

std::string ToString(const Version& version) {
    return std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' +
           std::to_string(version.patch);
}

std::string GetVestaVersion() {
    return ToString(Version(1, 1, 4));
}

}  // namespace vesta
