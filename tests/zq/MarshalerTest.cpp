// The byte marshaler: the string encoding, one field list serving all three modes, and steps
// refused at the end of exactly sized heap buffers (the test programs run under
// AddressSanitizer, so any touch outside them fails the test).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "zq/marshaler.h"

namespace {

using zq::net::marshaler;

// A caller's byte buffer of exactly the given bytes, on the heap.
struct heap_buffer {
    explicit heap_buffer(const std::string& bytes)
        : size(bytes.size()), data(new char[bytes.size()]) {
        if (size != 0) {
            std::memcpy(data.get(), bytes.data(), size);
        }
    }
    std::string bytes() const { return std::string(data.get(), size); }

    std::uint64_t size;
    std::unique_ptr<char[]> data;
};

std::string le64(std::uint64_t v) {
    std::string out;
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
    return out;
}

// A record whose field list is written once and used for all three modes.
struct record {
    std::string name, empty, body;
    void archive(marshaler& m) {
        m.archive(name);
        m.archive(empty);
        m.archive(body);
    }
};

TEST(Marshaler, SerialisesAbcAsLengthThenBytes) {
    heap_buffer buffer(std::string(11, '\x7f'));
    marshaler m(buffer.data.get(), buffer.size, marshaler::serializing);
    std::string text = "abc";
    m.archive(text);
    EXPECT_EQ(buffer.bytes(), std::string("\x03\0\0\0\0\0\0\0abc", 11));
    EXPECT_EQ(m.position(), 11u);
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(m.output_buffer(), buffer.data.get());
    EXPECT_EQ(m.input_buffer(), nullptr);
    EXPECT_EQ(m.size(), 11u);
}

TEST(Marshaler, TheEmptyStringIsEightZeroBytes) {
    heap_buffer buffer(std::string(8, '\x7f'));
    marshaler writer(buffer.data.get(), buffer.size, marshaler::serializing);
    std::string empty;
    writer.archive(empty);
    EXPECT_EQ(buffer.bytes(), std::string(8, '\0'));
    EXPECT_EQ(writer.position(), 8u);

    marshaler measure(marshaler::measuring);
    measure.archive(empty);
    EXPECT_EQ(measure.position(), 8u);
    EXPECT_EQ(measure.output_buffer(), nullptr);
    EXPECT_EQ(measure.input_buffer(), nullptr);
}

TEST(Marshaler, MeasuringSerialisingAndDeserialisingARecordEndAtTheSamePosition) {
    record out{"first field", "", std::string("bytes\0with\xff zero", 16)};
    marshaler measure(marshaler::measuring);
    out.archive(measure);
    const std::uint64_t size = measure.position();
    EXPECT_EQ(size, 3 * 8 + out.name.size() + out.body.size());

    heap_buffer buffer(std::string(size, '\0'));
    marshaler writer(buffer.data.get(), buffer.size, marshaler::serializing);
    out.archive(writer);
    EXPECT_EQ(writer.position(), size);

    // Both reading constructors.
    record in_mutable{"old", "old", "old"};
    marshaler reader(buffer.data.get(), buffer.size, marshaler::deserializing);
    EXPECT_EQ(reader.input_buffer(), buffer.data.get());
    in_mutable.archive(reader);
    EXPECT_EQ(reader.position(), size);

    record in_const;
    marshaler const_reader(static_cast<const char*>(buffer.data.get()), buffer.size,
                           marshaler::deserializing);
    EXPECT_EQ(const_reader.output_buffer(), nullptr);
    in_const.archive(const_reader);
    EXPECT_EQ(const_reader.position(), size);

    for (const record* in : {&in_mutable, &in_const}) {
        EXPECT_EQ(in->name, out.name);
        EXPECT_EQ(in->empty, out.empty);
        EXPECT_EQ(in->body, out.body);
    }
}

TEST(Marshaler, DeserialisingReplacesTheTextAndContinuesAtThePosition) {
    heap_buffer buffer(std::string("\x03\0\0\0\0\0\0\0abc\x02\0\0\0\0\0\0\0de", 21));
    marshaler m(static_cast<const char*>(buffer.data.get()), buffer.size, marshaler::deserializing);
    std::string text = "a much longer text that was there before";
    m.archive(text);
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(m.position(), 11u);
    m.archive(text);
    EXPECT_EQ(text, "de");
    EXPECT_EQ(m.position(), 21u);
}

TEST(Marshaler, AnUnknownModeDoesNothing) {
    heap_buffer buffer(std::string(16, '\x7f'));
    marshaler m(buffer.data.get(), buffer.size, static_cast<marshaler::marshaler_type>(7));
    std::string text = "abc";
    m.archive(text);
    EXPECT_EQ(m.position(), 0u);
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(buffer.bytes(), std::string(16, '\x7f'));
}

// Steps that would pass the end of the buffer, or have no buffer to work on: each throws
// std::out_of_range and leaves the position, the string and the buffer as they were.
struct refusal {
    const char* name;
    std::string buffer;  // the caller's bytes, in an exactly sized heap buffer
    std::uint64_t skip;  // bytes archived first (a string of skip - 8 bytes), 0 for none
    marshaler::marshaler_type mode;
    bool const_buffer;  // through the read-only constructor
    bool null_buffer;   // the buffer pointer is null (size as given)
    std::string text;   // the string given to the refused step
};
void PrintTo(const refusal& c, std::ostream* os) {
    *os << c.name;
}

std::vector<refusal> refusals() {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::string abc = le64(3) + "abc";
    return {
        {"read_length_cut_short", abc.substr(0, 7), 0, marshaler::deserializing, true, false,
         "kept"},
        {"read_bytes_cut_short", abc.substr(0, 10), 0, marshaler::deserializing, true, false,
         "kept"},
        {"read_length_2_64_minus_1", le64(max) + "abc", 0, marshaler::deserializing, true, false,
         "kept"},
        {"read_length_wraps_with_position", abc + le64(max - 10) + "xy", 11,
         marshaler::deserializing, true, false, "kept"},
        {"read_length_one_past_the_end", abc + le64(3) + "xy", 11, marshaler::deserializing, false,
         false, "kept"},
        {"read_from_the_empty_buffer", "", 0, marshaler::deserializing, true, false, "kept"},
        {"read_without_a_buffer", abc, 0, marshaler::deserializing, true, true, "kept"},
        {"write_one_byte_short", std::string(10, '\x7f'), 0, marshaler::serializing, false, false,
         "abc"},
        {"write_length_field_short", std::string(7, '\x7f'), 0, marshaler::serializing, false,
         false, ""},
        {"write_after_a_first_string", std::string(19, '\x7f'), 11, marshaler::serializing, false,
         false, "abc"},
        {"write_through_the_read_only_constructor", std::string(16, '\x7f'), 0,
         marshaler::serializing, true, false, "abc"},
        {"write_without_a_buffer", std::string(16, '\x7f'), 0, marshaler::serializing, false, true,
         "abc"},
    };
}

class Refusal : public ::testing::TestWithParam<refusal> {};

TEST_P(Refusal, ThrowsAndTouchesNothing) {
    const refusal& c = GetParam();
    heap_buffer buffer(c.buffer);
    char* data = c.null_buffer ? nullptr : buffer.data.get();
    marshaler m = c.const_buffer ? marshaler(static_cast<const char*>(data), buffer.size, c.mode)
                                 : marshaler(data, buffer.size, c.mode);
    if (c.skip != 0) {
        std::string first = c.mode == marshaler::serializing ? "abc" : "";
        m.archive(first);
        ASSERT_EQ(m.position(), c.skip);
    }
    const std::string before = buffer.bytes();
    std::string text = c.text;
    EXPECT_THROW(m.archive(text), std::out_of_range);
    EXPECT_EQ(m.position(), c.skip);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(buffer.bytes(), before);
    // A refused step can be repeated: it refuses again.
    EXPECT_THROW(m.archive(text), std::out_of_range);
    EXPECT_EQ(m.position(), c.skip);
}

INSTANTIATE_TEST_SUITE_P(Rows, Refusal, ::testing::ValuesIn(refusals()),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
