// Overlays made far larger than the frame (the inset's factor, the texts'
// size, the longest reminder), through the controls and through a loaded
// settings file: the output keeps its pace, nothing crashes, and memory
// stays near what the same window needs at normal sizes. Each case runs in
// a window process of its own (oversized_child), bounded in time here and
// in address space there, so that an overlay made in full fails the case
// instead of taking the machine.
#include <QMap>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "../support/process.h"
#include "oversized_cases.h"

namespace oversized {
// The case's name in test output.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
}  // namespace oversized

namespace {

// Set-up, the change, the wait for the first frame at the new size and the
// measured seconds take some ten seconds; far beyond that the child hangs.
constexpr int kChildBoundMs = 75000;
// The longest time between two frames, 40 ms at 25 fps, with room for a
// busy machine.
constexpr double kLongestGapMs = 80;
// Frames in the measured seconds: 25 a second, less one a second for a
// frame that came late.
constexpr int kFewestFrames = oversized::kMeasureMs * 24 / 1000;
// What the change may add to the peak resident memory of the window at
// normal sizes.
constexpr long kPeakGrowthKib = 400 * 1024;

struct ChildRun {
    bool finished = false;
    bool crashed = false;
    int exit_code = -1;
    QMap<QString, QString> values;
    QString summary;  // the measured values as printed, one a line
    bool has(const char* key) const { return values.contains(QLatin1String(key)); }
    double number(const char* key) const { return values.value(QLatin1String(key)).toDouble(); }
};

ChildRun run_child(const char* name) {
    QProcess p;
    p.setProgram(QStringLiteral(VC_OVERSIZED_CHILD));
    p.setArguments({QString::fromLatin1(name)});
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start();
    ChildRun run;
    if (!p.waitForStarted(kChildBoundMs)) return run;
    run.finished = p.waitForFinished(kChildBoundMs);
    if (!run.finished) {
        p.kill();
        p.waitForFinished(-1);
    } else {
        run.crashed = p.exitStatus() != QProcess::NormalExit;
        run.exit_code = run.crashed ? -1 : p.exitCode();
    }
    // The window's own log lines have no tab.
    for (const QString& line :
         QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QStringList f = line.split(QLatin1Char('\t'));
        if (f.size() != 2) continue;
        run.values.insert(f[0], f[1]);
        run.summary += line + QLatin1Char('\n');
    }
    return run;
}

class OversizedOverlays : public ::testing::TestWithParam<oversized::Case> {};

TEST_P(OversizedOverlays, KeepThePaceAndTheMemoryOfNormalSizes) {
    const oversized::Case& c = GetParam();
    const ChildRun run = run_child(c.name);
    const std::string out = run.summary.toStdString();
    ASSERT_TRUE(run.finished) << "still running after " << kChildBoundMs << " ms\n" << out;
    ASSERT_FALSE(run.crashed) << "the window process crashed\n" << out;
    ASSERT_FALSE(run.has("setup_failed")) << out;
    EXPECT_EQ(run.exit_code, 0) << out;
    EXPECT_TRUE(run.has("ended")) << "the window did not close\n" << out;

    ASSERT_TRUE(run.has("first_frame_ms")) << out;
    ASSERT_GE(run.number("first_frame_ms"), 0) << "no frame at the new size\n" << out;
    if (c.phase != oversized::Phase::countdown) {
        ASSERT_TRUE(run.has("first_time_up_frame_ms")) << out;
        ASSERT_GE(run.number("first_time_up_frame_ms"), 0) << "no time-up frame\n" << out;
    }
    ASSERT_TRUE(run.has("frames")) << out;
    const double frames = run.number("frames");
    EXPECT_GE(frames, kFewestFrames) << "frames in " << oversized::kMeasureMs << " ms\n" << out;
    EXPECT_LE(run.number("max_gap_ms"), kLongestGapMs) << out;
    EXPECT_EQ(run.number("releases"), 0) << "the camera was closed\n" << out;
    // Every frame shows what it should: the phase, and the inset covering
    // the frame to its far corner.
    EXPECT_EQ(run.number("phase_frames"), frames) << out;
    if (c.overlay == oversized::Overlay::inset) {
        EXPECT_EQ(run.number("inset_frames"), frames) << out;
    }
    // The output had the sizes asked for, and large texts show as such
    // (at normal sizes the overlays cover a few per cent of the frame).
    switch (c.overlay) {
        case oversized::Overlay::none:
            break;
        case oversized::Overlay::inset:
            EXPECT_DOUBLE_EQ(run.number("output_inset"), c.value) << out;
            break;
        case oversized::Overlay::texts:
            EXPECT_EQ(run.number("output_countdown_size"), c.value) << out;
            EXPECT_EQ(run.number("output_reminder_size"), c.value) << out;
            EXPECT_GE(run.number("covered_min_pct"), 10) << out;
            break;
        case oversized::Overlay::reminder:
            EXPECT_EQ(run.number("output_reminder_length"), 32767) << out;
            break;
    }

    if (!test::kAddressSanitizer) {
        EXPECT_LE(run.number("hwm_kib"), run.number("hwm_before_kib") + kPeakGrowthKib)
            << "peak resident memory (KiB) against the same window at normal sizes\n"
            << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OversizedOverlays, ::testing::ValuesIn(oversized::kCases),
                         [](const ::testing::TestParamInfo<oversized::Case>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
