// Looking into a large backup tree as the Browse backup window does: the first level of
// the folder tree (what the window shows first), one folder's files from its archive,
// and a search over every folder. Makes the tree when it is missing: 100 folders of 100
// subfolders each (10,100 directories), each with a small "$backup.zip" written by
// Python's zipfile.
//
//   build/rel/bench/bench_browse [TREE]      (default /tmp/vexa-browse-bench/BAK_S)
//
// Target: the first level in well under 100 ms (the window stays usable meanwhile: the
// reading runs on its own threads).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "restore/backupindex.h"

namespace fs = std::filesystem;

namespace {

void MakeTree(const fs::path& tree) {
  const std::string command =
      "python3 -c '\n"
      "import os, sys, zipfile\n"
      "for a in range(100):\n"
      "    for b in range(-1, 100):\n"
      "        d = os.path.join(sys.argv[1], \"d%03d\" % a, \"s%03d\" % b if b >= 0 else \"\")\n"
      "        os.makedirs(d, exist_ok=True)\n"
      "        with zipfile.ZipFile(os.path.join(d, \"$backup.zip\"), \"w\") as z:\n"
      "            for f in range(3):\n"
      "                z.writestr(\"file%d.txt\" % f, \"x\" * (f + 1))\n"
      "' '" + tree.string() + "'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "the tree could not be made\n");
    std::exit(1);
  }
}

template <typename Work>
double Milliseconds(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path tree = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/vexa-browse-bench/BAK_S");
  if (!fs::exists(tree)) MakeTree(tree);
  std::size_t folders = 0;
  const double first = Milliseconds([&] { folders = vexa::restore::ListFolder(tree.string(), "").folders.size(); });
  std::size_t files = 0;
  const double one = Milliseconds([&] { files = vexa::restore::ListFolder(tree.string(), "d050/s050").files.size(); });
  std::size_t found = 0;
  const double search = Milliseconds([&] {
    (void)vexa::restore::SearchTree(tree.string(), "", "file2.txt",
                                    [&](const std::string&, const vexa::restore::BackedUpFile&) { ++found; });
  });
  std::printf("first level (%zu folders):          %8.1f ms\n", folders, first);
  std::printf("one folder's archive (%zu files):     %8.1f ms\n", files, one);
  std::printf("search of every folder (%zu found): %8.1f ms\n", found, search);
  return 0;
}
