// The whole AI path against the stand-in web service: the runtime library and the model are
// downloaded and verified, the real ONNX Runtime runs the build's test model, and its mask
// becomes the output's alpha. The test model's foreground is 1 - min(R, G, B): a dark shape on
// white comes out nearly opaque on nearly transparent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "background_removal/model_files.h"
#include "background_removal/model_service_config.h"
#include "background_removal/remove_background.h"
#include "core/running_app.h"
#include "icon_images/image_codec.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "shape_picture.h"
#include "test_support/fake_app.h"
#include "test_support/service_variables.h"
#include "test_support/test_machine.h"
#include "tools/model_service/model_service.h"

namespace {

class AiPath : public ::testing::Test {
 protected:
  AiPath()
      : machine_({shape_picture::data_drive()}),
        server_(std::filesystem::path(BC_BINARY_DIR) / "model_service" / "files"),
        service_(server_.origin(), server_.certificate_file()) {
    core::set_running_app(&app_);
  }
  ~AiPath() override { core::set_running_app(nullptr); }

  std::vector<std::string> stages(std::string_view event) const {
    std::vector<std::string> out;
    for (const auto& e : app_.emitted())
      if (e.event == event)
        out.push_back(e.payload.is_string() ? e.payload.get<std::string>()
                                            : e.payload.value("stage", std::string()));
    return out;
  }

  platform::TestMachine machine_;
  model_service::Server server_;
  platform::StandInServiceVariables service_;
  app_shell::FakeApp app_;
};

// Whether the build serves the test model (the sanitizer build) rather than the published one,
// which the photo cut-out test drives along this same path.
bool test_model_served() {
  std::error_code ec;
  const auto size = std::filesystem::file_size(
      std::filesystem::path(BC_MATTING_TEST_MODELS) / "matting_test.onnx", ec);
  return !ec && size == background_removal::matting_model_file().size;
}

TEST_F(AiPath, DownloadsVerifiesAndCutsOutTheShape) {
  if (!test_model_served()) GTEST_SKIP() << "the published model is served: see test_photo_cutout";
  const std::string input = "D:\\pics\\shape.png", output = shape_picture::cutouts("shape-cut.png");
  shape_picture::write(input);
  auto r = background_removal::remove_background_job(app_, input, output);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(stages("matting-warn").empty());

  // Both files arrive and are checked before the engine runs, and the run ends with "done".
  auto seen = stages("matting-progress");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "done");
  auto first = [&](std::string_view s) {
    return std::find(seen.begin(), seen.end(), s) - seen.begin();
  };
  EXPECT_LT(first("download"), first("verify"));
  EXPECT_LT(first("verify"), first("done"));

  auto bytes = platform::read_file(output);
  ASSERT_TRUE(bytes);
  auto pic = icon_images::decode_image(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()),
      icon_images::ImageFormat::Png);
  ASSERT_TRUE(pic) << pic.error();
  ASSERT_EQ(pic->width(), 16u);
  ASSERT_EQ(pic->height(), 16u);
  auto rgba = icon_images::to_rgba8(*pic);
  ASSERT_TRUE(rgba) << rgba.error();
  auto alpha = [&](uint32_t x, uint32_t y) { return int((*rgba)[(y * 16 + x) * 4 + 3]); };
  EXPECT_LT(alpha(0, 0), 32);  // white background: cut away
  EXPECT_LT(alpha(15, 15), 32);
  EXPECT_GT(alpha(7, 7), 200);  // the dark shape: kept
  EXPECT_GT(alpha(9, 8), 200);

  // A second removal reuses the verified files: nothing is downloaded again.
  const size_t before = app_.emitted().size();
  ASSERT_TRUE(
      background_removal::remove_background_job(app_, input, shape_picture::cutouts("again.png")));
  auto all = app_.emitted();
  for (size_t i = before; i < all.size(); ++i)
    EXPECT_FALSE(all[i].event == "matting-progress" &&
                 all[i].payload.value("stage", std::string()) == "download");
}

}  // namespace
