// The sarvik-vision diagnostic command, run as a child process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "image_codec/image_codec.h"
#include "support/vision_fixtures.h"

namespace {

namespace ts = sarvik::testsupport;

// Runs the sarvik-vision program as a child process and checks its exit code, its standard output
// and its error text. The fixture paints a 1600x900 scene with a button and a number at known
// places, then saves the frame and the button's template in a temporary directory. Each test
// passes such paths to run, which collects both output streams and the exit code in a Result.
// Successful output is parsed as JSON, and the expected coordinates follow from where SetUp pasted
// the pieces.
struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

// Reads until end of file, which comes once every copy of the pipe's write end is closed; a read
// error also ends the loop and keeps what came before.
std::string slurp(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

Result run(std::vector<std::string> args) {
  const std::string program = std::string(SARVIK_BIN_DIR) + "/sarvik-vision";
  args.insert(args.begin(), program);
  int out_pipe[2], err_pipe[2];
  // The default Result has code -1, which no test accepts, so a failed pipe fails the caller.
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must stay unchanged until execv; the list
    // has to end with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and stream buffers copied from
    // the test process, and 127 matches neither expected code, 0 or 2.
    _exit(127);
  }
  // The parent must drop its own write ends, or slurp would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  Result r;
  r.out = slurp(out_pipe[0]);
  r.err = slurp(err_pipe[0]);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  // Waiting comes after reading, because a child blocked on a full pipe would never exit.
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class VisionCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = ts::make_temp_dir("cli");
    cv::Mat frame = ts::render_scene(1600, 900, 3);
    const cv::Mat button = ts::render_button(110, 70, cv::Scalar(40, 170, 230), "ATK", 5);
    ts::paste(frame, button, 60, 780);
    ts::paste(frame, ts::render_number("123 456", {180, 34}, ts::NumberGround::grass, 4), 60, 120);
    ts::write_template(dir + "/templates", "attack_button", button);
    screen = dir + "/screen.png";
    sarvik::image_codec::write_file(screen, frame);
  }
  std::string dir, screen;
};

TEST_F(VisionCli, MatchPrintsTheCentreAndScore) {
  const Result r = run({"match", "--screen", screen, "--template", "attack_button", "--templates", dir + "/templates"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["found"], true);
  // The centre of the pasted button: 60 + 110 / 2 = 115 across and 780 + 70 / 2 = 815 down.
  EXPECT_EQ(j["x"], 115);
  EXPECT_EQ(j["y"], 815);
  EXPECT_GT(j["score"].get<double>(), 0.99);
}

TEST_F(VisionCli, MatchOutsideTheRegionAndAllMatches) {
  // The region covers x 800 to 1200 and y 0 to 300, far from the button. Finding nothing is an
  // answer, not an error, so the exit code stays 0.
  const Result miss = run({"match", "--screen", screen, "--template", "attack_button", "--templates", dir + "/templates",
                           "--roi", "800,0,400,300", "--confidence", "0.9"});
  ASSERT_EQ(miss.code, 0) << miss.err;
  EXPECT_EQ(nlohmann::json::parse(miss.out)["found"], false);
  const Result all = run({"match", "--screen", screen, "--template", "attack_button", "--templates", dir + "/templates", "--all"});
  ASSERT_EQ(all.code, 0) << all.err;
  const auto list = nlohmann::json::parse(all.out);
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["x"], 115);
}

TEST_F(VisionCli, OcrPrintsTheValueOrNull) {
  // The region is exactly where SetUp pasted "123 456"; the space between the groups is not part
  // of the value.
  const Result r = run({"ocr", "--screen", screen, "--roi", "60,120,180,34", "--kind", "loot"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["value"], 123456);
  // x = 5000 lies beyond the 1600 pixel wide frame, which gives a null value and still exit code
  // 0.
  const Result none = run({"ocr", "--screen", screen, "--roi", "5000,10,100,30", "--kind", "army"});
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_TRUE(nlohmann::json::parse(none.out)["value"].is_null());
}

TEST_F(VisionCli, BadInputExitsTwoWithAMessage) {
  std::ofstream(dir + "/not_image.png") << "hello";
  // Each entry pairs an argument list with a piece of the expected error text. Standard output has
  // to stay empty in these cases.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"match", "--screen", dir + "/missing.png", "--template", "attack_button"}, "screen file not found"},
      {{"match", "--screen", dir + "/not_image.png", "--template", "attack_button"}, "not an image"},
      {{"match", "--screen", screen, "--template", "no_such", "--templates", dir + "/templates"}, "template 'no_such' not found"},
      {{"match", "--screen", screen, "--template", "attack_button", "--roi", "1,2,3"}, "--roi must be x,y,w,h"},
      {{"match", "--screen", screen, "--template", "attack_button", "--confidence", "high"}, "--confidence"},
      {{"match", "--screen", screen}, "--template is required"},
      {{"ocr", "--screen", screen, "--roi", "1,2,3,4", "--kind", "gold"}, "--kind must be"},
      {{"ocr", "--screen", screen, "--roi", "1,2,x,4", "--kind", "loot"}, "--roi must be"},
      {{"ocr", "--screen", screen, "--kind", "loot", "--bogus"}, "unknown argument"},
      {{"frobnicate"}, "unknown command"},
      {{}, "a command is required"}};
  for (const auto& [args, message] : cases) {
    const Result r = run(args);
    EXPECT_EQ(r.code, 2) << message;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

}  // namespace
