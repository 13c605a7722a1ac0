// A release of the launcher as the self-updater's tests download, verify, stage and swap
// in: a program built from this tree with the launcher's version stamp (tests/CMakeLists.txt
// builds it at the next version, at the running one and without one). Started, it writes
// the version it was built as, ZORVANEL_RELEASE_MARK, to "started.txt" in its working
// folder, under another name first and then renamed, so that whoever waits for
// "started.txt" finds it whole.
#include <cstdio>

int main() {
  std::FILE* out = std::fopen("started.part", "wb");
  if (out == nullptr) return 2;
  const bool written = std::fputs(ZORVANEL_RELEASE_MARK "\n", out) >= 0;
  if (std::fclose(out) != 0 || !written) return 3;
  return std::rename("started.part", "started.txt") == 0 ? 0 : 4;
}
