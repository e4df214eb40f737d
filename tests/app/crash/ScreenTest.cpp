// Screen figures exist only under a GUI application (this program runs one, offscreen).

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QJsonObject>
#include <QScreen>

#include "CrashTestSupport.h"
#include "app/crash/SentryReporting.h"

#include <cmath>

using coffrel::test::CrashReportTest;

namespace {

// Sends one critical event and compares the screen figures in its device context with what Qt
// reports for the primary screen. The sizes and the ratio are checked as parsed values, and some
// number tokens are also read raw, because parsing hides whether a number was written with a
// fraction.
class ScreenTest : public CrashReportTest {};

TEST_F(ScreenTest, PrimaryScreenGivesTheFourScreenKeysInPhysicalPixels) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(startCollector());
    init();
    captureCriticalEvent("test.screen", "present");
    ASSERT_TRUE(flushSentry(15000));

    const QJsonObject event = onlyEvent();
    const QJsonObject device = event["contexts"]["device"].toObject();
    const double ratio = screen->devicePixelRatio();
    // QScreen::size() counts device-independent pixels, so it is multiplied by the ratio and
    // rounded to a whole number: 1537 at a ratio of 1.25 is 1921.25 and must arrive as 1921.
    const auto width = std::llround(screen->size().width() * ratio);
    const auto height = std::llround(screen->size().height() * ratio);
    ASSERT_GT(width, 0);
    EXPECT_EQ(device["screen_resolution"].toString(),
              QStringLiteral("%1x%2").arg(width).arg(height));
    EXPECT_EQ(device["screen_width_pixels"].toVariant().toLongLong(), width);
    EXPECT_EQ(device["screen_height_pixels"].toVariant().toLongLong(), height);
    // The ratio is sent as a double even when it is a whole number ("1.0").
    EXPECT_TRUE(wireToken(event["event_id"].toString(), "screen_density").contains('.'));
    EXPECT_FALSE(wireToken(event["event_id"].toString(), "screen_width_pixels").contains('.'));
    EXPECT_EQ(device["screen_density"].toDouble(), ratio);
}

}  // namespace
