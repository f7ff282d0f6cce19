// A copy of the real tavro on a display, with its display module missing, broken, or
// beside it: the module is found relative to the program itself, and one that cannot
// be loaded costs one line on standard error and the window, never the mail.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/mail/mail_test_files.h"
#include "tests/mail_e2e/tavro_run.h"
#include "tests/platform_x11/x_server_fixture.h"

namespace fs = std::filesystem;

namespace {

enum class Beside { Nothing, NotALibrary, TheModule };

struct ModuleCase {
  const char* pszName;
  Beside beside;  // what lies next to the copy under the module's name
};

void PrintTo(const ModuleCase& c, std::ostream* pos) {
  *pos << c.pszName;
}

class DisplayModule : public xtest::XvfbTest, public testing::WithParamInterface<ModuleCase> {
 protected:
  void TearDown() override {
    if (run.pid > 0) {
      EXPECT_EQ(StopTavro(run), 0);
    }
  }

  TestDirectory dir;
  TavroRun run;
};

TEST_P(DisplayModule, LoadsTheModuleBesideTheProgramOrSaysWhyAndShowsTheLogAsText) {
  const fs::path bin = dir.path / "bin", node = dir.path / "node";
  fs::create_directories(bin);
  fs::create_directories(node);
  fs::copy_file(TAVRO_EXE, bin / "tavro");
  const fs::path module = bin / "tavro-x11.so";
  if (GetParam().beside == Beside::NotALibrary) WriteTextFile(module, "not a shared object\n");
  if (GetParam().beside == Beside::TheModule) fs::copy_file(TAVRO_X11_MODULE, module);
  SetUpMailDirectory(node);
  TavroOptions options;
  options.exe = bin / "tavro";

  run = StartTavro(node, true, options);
  ASSERT_GT(run.pid, 0);
  ASSERT_TRUE(WaitForLine(run, "Ready")) << ReadTextFile(node / "stderr.log");
  const std::vector<std::string> errors = FileLines(node / "stderr.log");
  const std::string maps = ReadTextFile("/proc/" + std::to_string(run.pid) + "/maps");

  if (GetParam().beside == Beside::TheModule) {
    EXPECT_TRUE(errors.empty()) << ReadTextFile(node / "stderr.log");
    EXPECT_TRUE(
        xtest::wait_until([&] { return xtest::find_window_named(observer(), "Gallowmere") != 0; }));
    EXPECT_NE(maps.find(module.string()), std::string::npos) << maps;
    return;
  }
  // Missing, the installed place is named (beside the program's directory, in a
  // tavro directory of its own); broken, the file beside the program.
  const std::string named =
      GetParam().beside == Beside::Nothing ? bin.string() + "/" : module.string() + ": ";
  ASSERT_EQ(errors.size(), 1u) << ReadTextFile(node / "stderr.log");
  EXPECT_EQ(errors[0].rfind("TAVRO: cannot load the display module " + named, 0), 0u) << errors[0];
  if (GetParam().beside == Beside::Nothing) {
    EXPECT_NE(errors[0].find("/tavro/tavro-x11.so: "), std::string::npos) << errors[0];
  }
  EXPECT_TRUE(errors[0].ends_with("; showing the log as text")) << errors[0];
  // The text presentation: by "Ready" a window would stand; nothing of X is mapped.
  EXPECT_EQ(xtest::find_window_named(observer(), "Gallowmere"), 0u);
  EXPECT_EQ(maps.find("libX11"), std::string::npos) << maps;
  // And the mail moves as ever.
  WriteTextFile(node / "inbound" / "TEXT0001.MO0", "mail without the window");
  EXPECT_TRUE(WaitForLine(run, "Moved " + (node / "inbound" / "TEXT0001.MO0").string()))
      << ReadTextFile(node / "stdout.log");
}

INSTANTIATE_TEST_SUITE_P(Places, DisplayModule,
                         testing::Values(ModuleCase{"MissingModule", Beside::Nothing},
                                         ModuleCase{"BrokenModule", Beside::NotALibrary},
                                         ModuleCase{"ModuleBesideTheCopy", Beside::TheModule}),
                         [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
