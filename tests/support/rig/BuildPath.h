// Paths into the build, which the build hands a test relative to the test
// program's own folder (rozir_build_path in tests/CMakeLists.txt), so that no
// compile holds the checkout's path and a second checkout builds from the cache.
#pragma once

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// Set for a copy of a test program that runs elsewhere: the folder it was built in.
constexpr char kBuiltInVar[] = "ROZIR_TEST_BUILT_IN";

// `relative`, taken from the folder the running program was built in.
inline std::string besideProgram(const char *relative) {
  if (const char *builtIn = std::getenv(kBuiltInVar)) return std::string(builtIn) + "/" + relative;
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self);
  if (n <= 0 || n >= ssize_t(sizeof self)) return relative;
  std::string path(self, size_t(n));
  path.erase(path.rfind('/') + 1);
  return path + relative;
}
