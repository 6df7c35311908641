// The build step that installs the segmentation model: the converted model
// with its licence and notice when the fetched file is there and intact, the
// marked stand-in (and a loud message) otherwise.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "onnx_model.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// The bytes come back unchanged, so two files can be compared exactly. A file that cannot be
// opened reads as an empty string, so a missing notice shows up as a failed search for its text.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Install {
    // Differs from the 0 the tests ask for, so a result that was never filled in cannot pass as
    // success.
    int status = -1;
    std::string output;  // what the build step printed
};

class ModelInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = test::temp_path("install");
        // Clears what an interrupted earlier run may have left; an old notice or licence would
        // upset the checks that these files are absent.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "onnx_models");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the install script in a child CMake process, with APP_DIR and MODEL pointing into the
    // scratch directory, and waits for it to end. Only the source file differs between tests.
    Install run(const std::string& tflite) {
        const fs::path log = dir_ / "log.txt";
        // The definitions must stand before -P, because CMake passes a script only the variables
        // defined ahead of it.
        const std::vector<std::string> args = {
            "-DTFLITE=" + tflite,
            "-DSHA256=" VC_SELFIE_TFLITE_SHA256,
            "-DSOURCE=" VC_SELFIE_SOURCE,
            "-DCONVERTER=" VC_CONVERTER,
            "-DSTAND_IN=" VC_STAND_IN_WRITER,
            "-DAPP_DIR=" + dir_.string(),
            "-DMODEL=" + model().string(),
            "-P",
            VC_INSTALL_MODEL_SCRIPT};
        std::string command = quoted(VC_CMAKE_COMMAND);
        for (const auto& a : args) command += " " + quoted(a);
        // The order matters: stdout goes to the log first, then stderr joins it. Swapped, stderr
        // would miss the log, and with it CMake's warnings and errors.
        command += " > " + quoted(log.string()) + " 2>&1";
        Install result;
        result.status = std::system(command.c_str());
        result.output = read(log);
        return result;
    }
    fs::path model() const { return dir_ / "onnx_models" / "portrait_pp_humansegv2_lite_model.onnx"; }
    fs::path notice() const { return dir_ / "NOTICE"; }
    fs::path licence() const { return dir_ / "LICENSE-Apache-2.0"; }

    fs::path dir_;
};

TEST_F(ModelInstall, WithoutTheFetchedFileTheStandInIsInstalledLoudly) {
    const Install r = run((dir_ / "absent.tflite").string());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("STAND-IN SEGMENTATION MODEL"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("absent.tflite is missing"), std::string::npos) << r.output;
    EXPECT_TRUE(vcam::is_stand_in_model(model().string()));
    EXPECT_FALSE(fs::exists(notice()));
    EXPECT_FALSE(fs::exists(licence()));
}

TEST_F(ModelInstall, AFileWithAnotherChecksumIsNotConverted) {
    // Left over from an install of the real model: must not stay beside the stand-in.
    std::ofstream(notice()) << "old notice";
    std::ofstream(licence()) << "old licence";
    const fs::path damaged = dir_ / "damaged.tflite";
    // The file exists, so the run gets past the missing-file case and has to be turned down by its
    // checksum.
    std::ofstream(damaged, std::ios::binary) << std::string(64, '\x01');
    const Install r = run(damaged.string());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("has SHA256"), std::string::npos) << r.output;
    EXPECT_TRUE(vcam::is_stand_in_model(model().string()));
    EXPECT_FALSE(fs::exists(notice()));
    EXPECT_FALSE(fs::exists(licence()));
}

TEST_F(ModelInstall, TheFetchedFileIsConvertedWithLicenceAndNotice) {
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as absent and skips the test
    // instead of throwing.
    if (!fs::is_regular_file(VC_SELFIE_TFLITE, ec))
        GTEST_SKIP() << VC_SELFIE_TFLITE << " is missing (./dev.sh build fetches it)";
    // A stand-in from an earlier offline build is replaced.
    run((dir_ / "absent.tflite").string());
    const Install r = run(VC_SELFIE_TFLITE);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("STAND-IN"), std::string::npos) << r.output;

    const vcam::SegmentationModel m = vcam::load_segmentation_model(model().string());
    EXPECT_FALSE(m.stand_in);
    EXPECT_EQ(m.target_size, std::make_pair(256, 144));
    const std::string text = read(notice());
    EXPECT_NE(text.find("@mediapipe/selfie_segmentation, version 0.1.1675465747"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Apache License, Version 2.0"), std::string::npos) << text;
    EXPECT_EQ(read(licence()), read("/usr/share/common-licenses/Apache-2.0"));
    // No file under the model's name plus ".new" may remain once the install has succeeded.
    EXPECT_FALSE(fs::exists(model().string() + ".new"));
}

}  // namespace
