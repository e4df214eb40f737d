// The privacy data reader against the test components (components/): loading by path, the
// construction failures and what they leave behind, reading, and the size limits. The probe
// library records what each component was asked to do, its unloading included.

#include <dlfcn.h>
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BlockfileTestSupport.h"
#include "probe.h"
#include "tessel/core/errors.h"
#include "tessel/core/privacy_data_reader.h"
#include "tessel/core/utils.h"

namespace {

namespace fs = std::filesystem;
using strings = std::vector<std::string>;
using tessel::privacy_data_reader;
using item = tessel::internal::bytes<unsigned char, 0>;

std::string component(const std::string& name) {
    return std::string(COFFREL_TEST_COMPONENTS_DIR) + "/lib" + name + ".so";
}

item bytes_of(const std::string& s) {
    return item(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

std::string text_of(const item& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// The components' filler: 'a' to 'z', over and over.
std::string letters(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>('a' + i % 26);
    }
    return s;
}

// Whether the library at path is in the process, asked without loading it.
bool is_loaded(const std::string& path) {
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) {
        return false;
    }
    ::dlclose(library);
    return true;
}

// What the dynamic loader itself says when asked for symbol in path ("" for the file
// itself): the reference for the reader's error texts.
std::string loader_text(const std::string& path, const std::string& symbol) {
    ::dlerror();
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return ::dlerror();
    }
    std::string text;
    if (::dlsym(library, symbol.c_str()) == nullptr) {
        text = ::dlerror();
    }
    ::dlclose(library);
    return text;
}

// The exception fn throws, as its kind and text.
std::string failure_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const tessel::component_sym_failure& e) {
        return std::string("component_sym_failure: ") + e.what();
    } catch (const tessel::data_sample_too_large& e) {
        return std::string("data_sample_too_large: ") + e.what();
    } catch (const tessel::data_format_too_large& e) {
        return std::string("data_format_too_large: ") + e.what();
    } catch (const std::runtime_error& e) {
        return std::string("runtime_error: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "no exception";
}

// Collects glog records while it lives.
class captured_log : public google::LogSink {
public:
    struct record {
        google::LogSeverity severity;
        std::string message;
    };

    captured_log() { google::AddLogSink(this); }
    ~captured_log() override { google::RemoveLogSink(this); }

    using google::LogSink::send;
    void send(google::LogSeverity severity, const char*, const char*, int,
              const google::LogMessageTime&, const char* message, size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back({severity, std::string(message, length)});
    }

    std::vector<record> records() {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }

private:
    std::mutex mutex_;
    std::vector<record> records_;
};

class PrivacyDataReader : public tessel_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        component_probe::take();
    }
};

// ---------------------------------------------------------------------------------------------
// Reading

TEST_F(PrivacyDataReader, ReadsItemsRewindsAndCounts) {
    const std::string param = "alpha,,*65536,omega";
    auto reader = std::make_unique<privacy_data_reader>(component("full"), param);
    EXPECT_EQ(reader->get_item_number(), 4u);

    // An item of length 0 and the end of the data both read as empty.
    const std::vector<item> want = {bytes_of("alpha"), item(), bytes_of(letters(65536)),
                                    bytes_of("omega"), item(), item()};
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("read " + std::to_string(i));
        EXPECT_TRUE(reader->read_item_data() == want[i]);
    }
    reader->reset_for_read();
    EXPECT_EQ(text_of(reader->read_item_data()), "alpha");

    EXPECT_EQ(text_of(reader->get_sample_data()), "sample of " + param);
    EXPECT_EQ(reader->get_data_format(), "format of " + param);
    // Two calls each, the first with the length variable at 0.
    EXPECT_EQ(component_probe::take(), (strings{"create:full", "sample_entry:0", "sample_fill",
                                                "format_entry:0", "format_fill"}));

    // The destructor closes the handle once, then unloads the component.
    reader.reset();
    EXPECT_EQ(component_probe::take(), (strings{"close:full", "unload:full"}));
    EXPECT_FALSE(is_loaded(component("full")));
}

TEST_F(PrivacyDataReader, HandsTheWholeParameterToTheComponent) {
    // The length goes with the text: a NUL inside the parameter is part of it.
    privacy_data_reader reader(component("full"), std::string("a\0b,c", 5));
    EXPECT_EQ(reader.get_item_number(), 2u);
    EXPECT_EQ(text_of(reader.read_item_data()), std::string("a\0b", 3));
}

TEST_F(PrivacyDataReader, LengthsOutsideTheBufferGiveNoItem) {
    // The component fills the whole buffer, then reports 65537 and -1; copying either would
    // read past the buffer (which the address sanitizer reports).
    privacy_data_reader reader(component("bad_lengths"), "after");
    EXPECT_TRUE(reader.read_item_data().empty());
    EXPECT_TRUE(reader.read_item_data().empty());
    EXPECT_EQ(text_of(reader.read_item_data()), "after");
    EXPECT_TRUE(reader.read_item_data().empty());
}

TEST_F(PrivacyDataReader, MissingOptionalFunctionsGiveEmptyResults) {
    privacy_data_reader reader(component("no_optional"), "x,y");
    EXPECT_TRUE(reader.get_sample_data().empty());
    EXPECT_EQ(reader.get_data_format(), "");
    EXPECT_EQ(reader.get_item_number(), 2u);
    EXPECT_EQ(text_of(reader.read_item_data()), "x");
}

// ---------------------------------------------------------------------------------------------
// Sample and format limits

struct limit_case {
    const char* component;
    bool sample;            // get_sample_data, else get_data_format
    std::size_t accepted;   // the size returned when nothing is thrown
    const char* exception;  // empty: accepted
};

void PrintTo(const limit_case& c, std::ostream* os) {
    *os << c.component;
}

class SizeLimits : public PrivacyDataReader, public ::testing::WithParamInterface<limit_case> {};

TEST_P(SizeLimits, AcceptUpToTheLimitAndNoMore) {
    const limit_case& c = GetParam();
    const std::string path = component(c.component);
    privacy_data_reader reader(path, "p");
    component_probe::take();

    const char* what = c.sample ? "sample" : "format";
    if (*c.exception == '\0') {
        const std::string got =
            c.sample ? text_of(reader.get_sample_data()) : reader.get_data_format();
        EXPECT_EQ(got.size(), c.accepted);
        EXPECT_TRUE(got == letters(c.accepted));
        EXPECT_EQ(component_probe::take(),
                  (strings{std::string(what) + "_entry:0", std::string(what) + "_fill"}));
        return;
    }
    const std::string failure = failure_of([&] {
        if (c.sample) {
            reader.get_sample_data();
        } else {
            reader.get_data_format();
        }
    });
    const std::string noun = c.sample ? "Data sample" : "Data format";
    EXPECT_EQ(failure,
              std::string(c.exception) + ": " + noun + " too large: " + path + ", with p.");
    // Nothing was allocated for the refused length, nor handed to the component.
    EXPECT_EQ(component_probe::take(), strings{std::string(what) + "_entry:0"});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SizeLimits,
    ::testing::Values(limit_case{"sample_at_limit", true, 4194304, ""},
                      limit_case{"sample_over_limit", true, 0, "data_sample_too_large"},
                      limit_case{"sample_negative", true, 0, "data_sample_too_large"},
                      limit_case{"format_at_limit", false, 1048576, ""},
                      limit_case{"format_over_limit", false, 0, "data_format_too_large"},
                      limit_case{"format_negative", false, 0, "data_format_too_large"}),
    [](const auto& row) { return std::string(row.param.component); });

// ---------------------------------------------------------------------------------------------
// Loading

TEST_F(PrivacyDataReader, RelativeNamesAreTakenFromTheCurrentDirectory) {
    fs::create_directories(path("sub"));
    fs::copy_file(component("full"), path("libitems.so"));
    fs::copy_file(component("full"), path("sub/libitems.so"));
    const fs::path before = fs::current_path();

    struct row {
        const char* name;
        fs::path cwd;
        std::string given;
        fs::path loaded;
    };
    for (const row& r :
         {row{"bare_name", dir_, "libitems.so", path("libitems.so")},
          row{"with_folder", dir_, "sub/libitems.so", path("sub/libitems.so")},
          row{"from_below", path("sub"), "../libitems.so", path("sub/../libitems.so")}}) {
        SCOPED_TRACE(r.name);
        fs::current_path(r.cwd);
        {
            privacy_data_reader reader(r.given, "one");
            fs::current_path(before);
            EXPECT_TRUE(is_loaded(r.loaded.string()));
            EXPECT_EQ(text_of(reader.read_item_data()), "one");
        }
        EXPECT_FALSE(is_loaded(r.loaded.string()));
    }
}

TEST_F(PrivacyDataReader, NeverUsesTheLibrarySearchPath) {
    // The component lies only on LD_LIBRARY_PATH, which the loader reads at process start:
    // a program of its own is started with it.
    const strings out = tessel::exec(("cd '" + dir_.string() + "' && LD_LIBRARY_PATH='" +
                                      COFFREL_TEST_COMPONENTS_DIR + "' '" +
                                      COFFREL_TEST_OPEN_HELPER + "' libfull.so 2>/dev/null")
                                         .c_str());
    EXPECT_EQ(out, (strings{"reader: failed to load plugin\n", "search path: loaded\n"}));
}

TEST_F(PrivacyDataReader, MissingComponentIsLoggedAndRefused) {
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    captured_log log;
    const std::string failure = failure_of([] { privacy_data_reader("absent.so", "p"); });
    fs::current_path(before);

    const std::string absolute = dir_.generic_string() + "/absent.so";
    EXPECT_EQ(failure, "runtime_error: failed to load plugin");
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].severity, google::GLOG_ERROR);
    EXPECT_EQ(records[0].message,
              "failed to open " + absolute + " with error: " + loader_text(absolute, ""));
}

TEST_F(PrivacyDataReader, FailedConstructionUnloadsTheComponent) {
    struct row {
        const char* component;
        std::string failure;
        strings events;  // what the component saw: never a close for a handle it never gave
    };
    const std::string no_number = component("no_item_number");
    const std::vector<row> rows = {
        {"no_item_number",
         "component_sym_failure: failed to load sym " + no_number + "::get_item_number component " +
             loader_text(no_number, "get_item_number"),
         {"unload:no_item_number"}},
        {"null_reader",
         "runtime_error: failed to create item reader",
         {"create:null_reader", "unload:null_reader"}},
    };
    component_probe::take();
    for (const row& r : rows) {
        SCOPED_TRACE(r.component);
        const std::string path = component(r.component);
        EXPECT_EQ(failure_of([&] { privacy_data_reader(path, "p"); }), r.failure);
        EXPECT_EQ(component_probe::take(), r.events);
        EXPECT_FALSE(is_loaded(path));
    }
}

TEST(ComponentLoadFailure, CarriesItsText) {
    const tessel::component_load_failure failure("/opt/components/libreader.so");
    EXPECT_STREQ(failure.what(), "failed to load component /opt/components/libreader.so");
}

}  // namespace
