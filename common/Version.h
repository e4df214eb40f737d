#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "vesta_common_export.h"

namespace vesta {

// A three-part version number; its text form is "major.minor.patch" in decimal. Plain value,
// copyable, any thread. Only reading from a stream fails (see operator>>).
class VESTA_COMMON_EXPORT Version {
public:
    Version() = default;
    Version(std::uint32_t major_number, std::uint16_t minor_number, std::uint16_t patch_number) {
        // Assigned, not member-initialised: <sys/sysmacros.h> defines function-like macros
        // named major and minor.
        this->major = major_number;
        this->minor = minor_number;
        this->patch = patch_number;
    }
    Version(const Version&) = default;
    Version& operator=(const Version&) = default;
    virtual ~Version();

    // Equal when all three numbers are; ordered by major, then minor, then patch.
    friend bool operator==(const Version&, const Version&) = default;
    friend std::strong_ordering operator<=>(const Version&, const Version&) = default;

    std::uint32_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t patch = 0;
};

// Reads "major.minor.patch". A missing or wrong separator throws std::runtime_error
// "invalid sep in version, expect '.'" and leaves `version` unchanged. A number that does not
// parse or fit leaves the stream failed (checked by the caller); the three numbers are assigned
// once both separators were accepted.
VESTA_COMMON_EXPORT std::istream& operator>>(std::istream& in, Version& version);
// Writes major "." minor "." patch with the stream's current formatting.
VESTA_COMMON_EXPORT std::ostream& operator<<(std::ostream& out, const Version& version);
VESTA_COMMON_EXPORT std::string ToString(const Version& version);
// The core SDK's own version, "1.1.4".
VESTA_COMMON_EXPORT std::string GetVestaVersion();

}  // namespace vesta
