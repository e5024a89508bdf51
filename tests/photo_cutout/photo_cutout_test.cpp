// Real photos through the remove_background command, with the published model served by the
// stand-in web service: the subject stays, the background around it goes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "background_removal/model_service_config.h"
#include "background_removal/removal_commands.h"
#include "core/dispatcher.h"
#include "core/running_app.h"
#include "icon_images/image_codec.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "test_support/commands.h"
#include "test_support/fake_app.h"
#include "test_support/service_variables.h"
#include "test_support/test_machine.h"
#include "tools/model_service/model_service.h"

namespace {

using nlohmann::json;

struct Point {
  double x, y;  // fractions of the width and height
};

struct Photo {
  const char* file;
  uint32_t width, height;
  std::vector<Point> subject;     // inside the subject: kept
  std::vector<Point> background;  // plain background: removed
};

platform::DriveConfig data_drive() {
  platform::DriveConfig d;
  d.letter = 'D';
  d.label = "Data";
  return d;
}

class PhotoCutout : public ::testing::Test {
 protected:
  PhotoCutout()
      : machine_({data_drive()}),
        server_(std::filesystem::path(BC_BINARY_DIR) / "model_service" / "files"),
        service_(server_.origin(), server_.certificate_file()) {
    core::set_running_app(&app_);
    background_removal::bind_removal_commands(table_);
  }
  ~PhotoCutout() override { core::set_running_app(nullptr); }

  platform::TestMachine machine_;
  model_service::Server server_;
  platform::StandInServiceVariables service_;
  app_shell::FakeApp app_;
  core::CommandTable table_;
};

TEST_F(PhotoCutout, SubjectKeptBackgroundRemoved) {
  const Photo photos[] = {
      // An astronaut in front of a flag; the corners on top are the dark room.
      {"astronaut.png", 512, 512, {{0.5, 0.5}, {0.45, 0.3}}, {{0.02, 0.02}, {0.98, 0.02}}},
      // A cup of coffee on a saucer, seen from above, on a table.
      {"coffee.png", 600, 400, {{0.45, 0.45}}, {{0.02, 0.02}, {0.98, 0.02}, {0.02, 0.98}}},
  };
  for (const auto& photo : photos) {
    SCOPED_TRACE(photo.file);
    const auto source = std::filesystem::path(BC_PHOTO_DIR) / photo.file;
    ASSERT_TRUE(std::filesystem::exists(source)) << source << " missing: python3-skimage";
    std::filesystem::create_directories(machine_.host('D') / "pics");
    std::filesystem::copy_file(source, machine_.host('D') / "pics" / photo.file,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string input = std::string("D:\\pics\\") + photo.file;
    // Among the remover's results, where the page has it write.
    const std::string output =
        platform::join(platform::get_env("USERPROFILE").value_or(""),
                       "Documents\\Brindlecove\\抠图", std::string("cut-") + photo.file);

    const auto start = std::chrono::steady_clock::now();
    auto r = test_support::call_command(table_, "remove_background",
                                        json{{"inputPath", input}, {"outputPath", output}},
                                        test_support::Bound::Long, "main");
    ASSERT_TRUE(r.has_value()) << r.error();
    // Shown for reading the run's log; the benchmark holds the speed goals.
    std::printf("%s: %lld ms\n", photo.file,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count()));
    for (const auto& e : app_.emitted())
      EXPECT_NE(e.event, "matting-warn") << e.payload.dump();  // no fallback to the classic way

    auto bytes = platform::read_file(output);
    ASSERT_TRUE(bytes);
    // A PNG whose header says 8-bit RGBA (colour type 6).
    ASSERT_GT(bytes->size(), 26u);
    EXPECT_EQ(bytes->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(bytes->substr(12, 4), "IHDR");
    EXPECT_EQ(int(uint8_t((*bytes)[24])), 8);
    EXPECT_EQ(int(uint8_t((*bytes)[25])), 6);
    auto pic = icon_images::decode_image(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()),
        icon_images::ImageFormat::Png);
    ASSERT_TRUE(pic) << pic.error();
    ASSERT_EQ(pic->width(), photo.width);
    ASSERT_EQ(pic->height(), photo.height);
    auto rgba = icon_images::to_rgba8(*pic);
    ASSERT_TRUE(rgba) << rgba.error();
    ASSERT_EQ(rgba->size(), size_t{photo.width} * photo.height * 4);
    auto alpha = [&](Point p) {
      const auto x = uint32_t(p.x * (photo.width - 1)), y = uint32_t(p.y * (photo.height - 1));
      return int((*rgba)[(size_t{y} * photo.width + x) * 4 + 3]);
    };
    for (const auto& p : photo.subject) EXPECT_GT(alpha(p), 200) << p.x << "," << p.y;
    for (const auto& p : photo.background) EXPECT_LT(alpha(p), 30) << p.x << "," << p.y;
  }
}

}  // namespace
