// Calls getcwd straight from a test body, and fails if the working directory's path exceeds 63
// characters.
TEST(Mid, Directory) {
  char buffer[64];
  ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
}
