/*
 * Checks how vcam::open picks a camera from a list of back ends: it asks them in list order,
 * returns the first camera that opens, and throws one OpenError carrying the failures when none
 * does. FailingBackend counts its attempts through an int owned by the test, and RecordingBackend
 * reports through a shared Recording, so each test reads the outcome from outside the list it
 * passed in.
 */
#include <gtest/gtest.h>

#include "platform/recording_camera.h"
#include "platform/virtual_output.h"

namespace {

class FailingBackend final : public vcam::Backend {
  public:
    FailingBackend(std::string name, std::string why, int* tries)
        : name_(std::move(name)), why_(std::move(why)), tries_(tries) {}
    std::string name() const override { return name_; }
    std::unique_ptr<vcam::Camera> open(int, int, int, vcam::PixelFormat) override {
        // Counted before the throw, so a failed attempt still shows.
        ++*tries_;
        throw std::runtime_error(why_);
    }

  private:
    std::string name_, why_;
    // Not owned: the test's counter has to stay alive as long as open may be called.
    int* tries_;
};

TEST(VirtualOutput, TakesTheFirstBackEndThatOpens) {
    int tries = 0;
    auto record = std::make_shared<vcam::Recording>();
    std::vector<std::unique_ptr<vcam::Backend>> backends;
    backends.push_back(std::make_unique<FailingBackend>("first", "no driver", &tries));
    backends.push_back(std::make_unique<vcam::RecordingBackend>(record));
    backends.push_back(std::make_unique<FailingBackend>("third", "never asked", &tries));
    auto cam = vcam::open(64, 36, 25, vcam::PixelFormat::RGB, backends);
    EXPECT_EQ(cam->backend(), "recording");
    // The first and third back ends share this counter, so asking the third as well would make it
    // 2.
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(record->opens, 1);
    EXPECT_EQ(record->width, 64);
    EXPECT_EQ(record->height, 36);
    EXPECT_EQ(record->fps, 25);
}

TEST(VirtualOutput, ErrorNamesEveryBackEndAndWhy) {
    int tries = 0;
    std::vector<std::unique_ptr<vcam::Backend>> backends;
    backends.push_back(std::make_unique<vcam::UnavailableBackend>("OBS Virtual Camera"));
    backends.push_back(
        std::make_unique<FailingBackend>("v4l2loopback", "no v4l2loopback device found", &tries));
    try {
        vcam::open(64, 36, 25, vcam::PixelFormat::RGB, backends);
        FAIL() << "opened";
    } catch (const vcam::OpenError& e) {
        const std::string m = e.what();
        EXPECT_NE(m.find("OBS Virtual Camera: not available in this build"), std::string::npos)
            << m;
        EXPECT_NE(m.find("v4l2loopback: no v4l2loopback device found"), std::string::npos) << m;
        // Stops the test before the index below could run past the end; failures keep the order of
        // the list.
        ASSERT_EQ(e.failures().size(), 2u);
        EXPECT_EQ(e.failures()[1].first, "v4l2loopback");
    }
    // An empty list ends in the same error type, not in a null camera.
    EXPECT_THROW(vcam::open(64, 36, 25, vcam::PixelFormat::RGB, {}), vcam::OpenError);
}

TEST(VirtualOutput, RefusesSizesAndRatesBelowOne) {
    auto record = std::make_shared<vcam::Recording>();
    std::vector<std::unique_ptr<vcam::Backend>> backends;
    backends.push_back(std::make_unique<vcam::RecordingBackend>(record));
    EXPECT_THROW(vcam::open(0, 36, 25, vcam::PixelFormat::RGB, backends), std::invalid_argument);
    EXPECT_THROW(vcam::open(64, -1, 25, vcam::PixelFormat::RGB, backends), std::invalid_argument);
    EXPECT_THROW(vcam::open(64, 36, 0, vcam::PixelFormat::RGB, backends), std::invalid_argument);
    // Sizes and rates are checked before a back end is asked, so nothing was opened.
    EXPECT_EQ(record->opens, 0);
}

TEST(VirtualOutput, SystemBackEndsOfThisBuild) {
    auto b = vcam::system_backends();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0]->name(), "v4l2loopback");
}

}  // namespace
