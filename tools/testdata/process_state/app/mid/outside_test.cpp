// A test file reaches the outside world itself: nothing is reported here.
TEST(Outside, Direct) {
  std::ofstream out("a");
  EXPECT_TRUE(std::filesystem::exists("a"));
  process::PosixProcessLauncher launcher;
}
