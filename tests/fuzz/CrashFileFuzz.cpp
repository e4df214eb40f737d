// Reads any bytes as a crash file left by an earlier run and builds the fatal event the next
// start sends of it. Every event must be one JSON object to a strict reader, carry its event
// id, and hold every member of the scope that the reader kept.

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/crash/CrashReport_p.h"

namespace {

[[noreturn]] void fail(const char* what, const QByteArray& event) {
    std::fprintf(stderr, "crash file fuzz: %s\n%s\n", what, event.constData());
    std::abort();
}

constexpr char kEventId[] = "0123456789abcdef0123456789abcdef";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input's size, so that a read past its end is seen.
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<coffrel::crash::detail::CrashReport> report =
        coffrel::crash::detail::parseCrashReport(content);
    if (!report) {
        return 0;
    }
    const QByteArray event =
        coffrel::crash::detail::crashEventPayload(*report, kEventId, 1714557600123);
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(event.cbegin(), event.cend());
    } catch (const nlohmann::json::parse_error& e) {
        fail(e.what(), event);
    }
    if (!parsed.is_object() || parsed.value("event_id", std::string()) != kEventId ||
        parsed.value("level", std::string()) != "fatal") {
        fail("not an event of this crash", event);
    }
    if (!report->scope.isEmpty()) {
        const nlohmann::json scope =
            nlohmann::json::parse(report->scope.cbegin(), report->scope.cend(), nullptr, false);
        if (!scope.is_object() || scope.empty()) {
            fail("a scope kept that is no object with members", report->scope);
        }
        for (const auto& member : scope.items()) {
            if (!parsed.contains(member.key())) {
                fail("a member of the scope is missing", event);
            }
        }
    }
    return 0;
}
