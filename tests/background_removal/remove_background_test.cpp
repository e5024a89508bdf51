// The remove_background command and its job: the AI path, the fallback to the classic method
// with its warning, and the answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "background_removal/classic_removal.h"
#include "background_removal/removal_commands.h"
#include "background_removal/remove_background.h"
#include "core/dispatcher.h"
#include "core/running_app.h"
#include "icon_images/image_codec.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "shape_picture.h"
#include "test_support/commands.h"
#include "test_support/fake_app.h"
#include "test_support/test_machine.h"

namespace {

using background_removal::MattingMask;
using background_removal::multiply_mask_into_alpha;
using background_removal::remove_background_job;
using nlohmann::json;

// Each case is one pixel, so the expected alpha can be checked by hand as mask times alpha over
// 255, with the fraction dropped. 128 x 200 gives 25600 / 255 = 100.39, hence 100; 1 x 254 gives
// 0.996, hence 0, where rounding to nearest would give 1. A mask of 255 leaves alpha as it was,
// and the three colour bytes must come through unchanged.
TEST(MultiplyMaskIntoAlpha, IntegerProductKeepsColours) {
  struct Case {
    uint8_t mask, alpha, expected;
  };
  const Case cases[] = {
      {128, 255, 128}, {128, 200, 100}, {255, 77, 77}, {0, 255, 0}, {200, 0, 0}, {1, 254, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> rgba = {10, 20, 30, c.alpha};
    ASSERT_TRUE(multiply_mask_into_alpha(rgba, 1, 1, MattingMask{1, 1, {c.mask}}));
    EXPECT_EQ(rgba, (std::vector<uint8_t>{10, 20, 30, c.expected}))
        << int(c.mask) << " x " << int(c.alpha);
  }
}

TEST(MultiplyMaskIntoAlpha, MaskOfAnotherSizeChangesNothing) {
  std::vector<uint8_t> rgba(2 * 2 * 4, 200);
  const auto before = rgba;
  // A 1 x 4 mask holds as many values as a 2 x 2 picture, so comparing counts alone would let it
  // through; width and height have to match too.
  EXPECT_FALSE(multiply_mask_into_alpha(rgba, 2, 2, MattingMask{1, 4, {0, 0, 0, 0}}));
  // Here the dimensions agree but one value is missing, which would otherwise mean a read past the
  // end of the mask. Zeros in both masks would clear alpha if applied, so the untouched 200s show
  // that nothing was written before the refusal.
  EXPECT_FALSE(multiply_mask_into_alpha(rgba, 2, 2, MattingMask{2, 2, {0, 0, 0}}));
  EXPECT_EQ(rgba, before);
}

class RemoveBackground : public ::testing::Test {
 protected:
  RemoveBackground() : machine_({shape_picture::data_drive()}) {
    picture_ = shape_picture::write("D:\\pics\\shape.png");
    // No web service answers on port 1 of the loopback: every download is refused at once.
    platform::set_env("BRINDLECOVE_SERVICE_ORIGIN", "http://127.0.0.1:1");
    // The command tests hand over no application object, so the job they start reports to this
    // one. Tests that call the job directly pass their own.
    core::set_running_app(&app_);
  }
  // The body runs before the members are destroyed, so the global pointer is cleared while app_
  // still exists.
  ~RemoveBackground() override {
    core::set_running_app(nullptr);
    platform::unset_env("BRINDLECOVE_SERVICE_ORIGIN");
  }

  std::vector<app_shell::FakeApp::Emitted> events() const { return app_.emitted(); }
  // The "matting-warn" texts, in order.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& e : app_.emitted())
      if (e.event == "matting-warn") out.push_back(e.payload.get<std::string>());
    return out;
  }
  // Tells whether the job announced completion with a "done" stage. The default given to value()
  // lets a progress payload without a stage count as not done instead of throwing.
  bool sent_done() const {
    for (const auto& e : app_.emitted())
      if (e.event == "matting-progress" && e.payload.value("stage", "") == "done") return true;
    return false;
  }

  // Declared first, so the test machine exists before the constructor body writes the picture and
  // outlives the other members.
  platform::TestMachine machine_;
  app_shell::FakeApp app_;
  std::string picture_;
};

// Refusals before any download: the warning names the AI path's reason, and the classic method,
// which refuses the same paths, gives the answer.
TEST_F(RemoveBackground, EarlyRefusalsWarnThenAnswerWithClassicResult) {
  struct Case {
    std::string input, output, warning;
  };
  const Case cases[] = {
      {picture_, "cut.png", "输出路径必须是绝对路径"},
      {picture_, "D:\\out\\..\\cut.png", "输出路径包含路径穿越（..），已拒绝"},
      {picture_, "", "输出路径非法"},
      {"D:\\pics\\none.png", "D:\\out\\cut.png", "源文件不存在: D:\\pics\\none.png"},
      // Only among the results or where a save dialog pointed, by the same rule as the classic way.
      {picture_, "\\\\srv\\s\\cut.png", "输出路径不能是网络路径或设备路径"},
      {picture_, "D:\\Documents\\thesis.docx",
       "保存 PNG 失败: 不支持的输出图片格式，请使用 .png 文件名"},
      {picture_, "D:\\elsewhere\\cut.png", "输出路径不在允许写入的范围内: D:\\elsewhere\\cut.png"},
      {"\\\\srv\\s\\shape.png", shape_picture::cutouts("cut.png"),
       "源路径不能是网络路径或设备路径"},
  };
  for (const auto& c : cases) {
    // A new application for each case keeps the event count below from including earlier cases.
    app_shell::FakeApp app;
    auto r = remove_background_job(app, c.input, c.output);
    ASSERT_FALSE(r.has_value()) << c.output;
    EXPECT_EQ(r.error(), c.warning);
    const auto sent = app.emitted();
    // A download attempt announces itself with a progress event at 0 percent, so a single event,
    // the warning, shows that the refusal came before provisioning.
    ASSERT_EQ(sent.size(), 1u) << c.output;
    EXPECT_EQ(sent[0].event, "matting-warn");
    EXPECT_EQ(sent[0].payload, json(c.warning));
  }
}

// No runtime files and no web service to fetch them from: the AI path stops at provisioning and
// the classic method writes the picture.
TEST_F(RemoveBackground, ProvisioningFailureFallsBackToClassic) {
  const std::string output = shape_picture::cutouts("cut.png");
  auto r = remove_background_job(app_, picture_, output);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, output);

  const auto warned = warnings();
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_FALSE(warned[0].empty());
  // The warning has to carry the provisioning reason, not the general engine fault text.
  EXPECT_NE(warned[0], background_removal::kAiEngineFaultText);
  EXPECT_EQ(events().back().event, "matting-warn");
  EXPECT_FALSE(sent_done());

  auto out = background_removal::load_rgba8(output, false);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->rgba[3], 0) << "background corner cleared";
  // Alpha of the pixel at column 8, row 8 in a picture 16 pixels wide: (8 * 16 + 8) * 4 + 3 = byte
  // 547.
  EXPECT_EQ(out->rgba[(8 * 16 + 8) * 4 + 3], 255) << "shape kept";
}

TEST_F(RemoveBackground, OutputFolderIsMadeBeforeProvisioning) {
  // Plain text under a .png name passes the checks on path and existence and fails when it is
  // decoded, so the job gets as far as making the output folder.
  ASSERT_TRUE(platform::write_file("D:\\pics\\notes.png", std::string_view("plain text")));
  auto r = remove_background_job(app_, "D:\\pics\\notes.png",
                                 shape_picture::cutouts("made\\for\\cut.png"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("图片加载失败: ")) << r.error();
  EXPECT_TRUE(platform::is_directory(shape_picture::cutouts("made\\for")));
  // The AI path stopped at the runtime files, before it ever read the picture.
  const auto warned = warnings();
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_FALSE(warned[0].starts_with("图片加载失败")) << warned[0];
}

class RemoveBackgroundCommand : public RemoveBackground {
 protected:
  RemoveBackgroundCommand() { background_removal::bind_removal_commands(table_); }
  // Goes through the command table instead of calling the job, so argument decoding and the form
  // of the answer are covered as well.
  core::CommandResult call(json args) {
    return test_support::call_command(table_, "remove_background", std::move(args),
                                      test_support::Bound::Long, "main");
  }
  core::CommandTable table_;
};

TEST_F(RemoveBackgroundCommand, ArgumentErrorsRejectWithoutAJob) {
  struct Case {
    json args;
    std::string expected;
  };
  const Case cases[] = {
      {{{"outputPath", "D:\\out\\a.png"}},
       "invalid args `inputPath` for command `remove_background`: command remove_background "
       "missing required key inputPath"},
      {{{"inputPath", "D:\\pics\\shape.png"}, {"outputPath", 5}},
       "invalid args `outputPath` for command `remove_background`: invalid type: integer `5`, "
       "expected a string"},
  };
  for (const auto& c : cases) {
    auto r = call(c.args);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.expected);
  }
  // No event and no output folder together show that the arguments were rejected before the job
  // began.
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(platform::exists("D:\\out"));
}

TEST_F(RemoveBackgroundCommand, AnswersTheOutputPathAsPassed) {
  // Forward slashes and a doubled separator stay as the page sent them.
  std::string output = shape_picture::cutouts("out");
  std::replace(output.begin(), output.end(), '\\', '/');
  output += "//cut.PNG";
  auto r = call({{"inputPath", picture_}, {"outputPath", output}});
  ASSERT_TRUE(r.has_value()) << r.error();
  // The answer is the caller's string unchanged, while the file check below uses the backslash
  // form of the same path. The upper-case extension is accepted as PNG.
  EXPECT_EQ(json(*r), json(output));
  EXPECT_TRUE(platform::is_file(shape_picture::cutouts("out\\cut.PNG")));
  EXPECT_EQ(warnings().size(), 1u) << "events go to the running application";
}

TEST_F(RemoveBackgroundCommand, ClassicFailureRejectsWithItsText) {
  auto r = call({{"inputPath", "D:\\pics\\none.png"}, {"outputPath", "D:\\out\\cut.png"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "源文件不存在: D:\\pics\\none.png");
  // The missing source is reported twice with the same text: as the AI path's warning, then as the
  // rejection from the classic method.
  EXPECT_EQ(warnings(), std::vector<std::string>{"源文件不存在: D:\\pics\\none.png"});
}

}  // namespace
