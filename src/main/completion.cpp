// vexacompletion FILE: writes the bash completion script of vexaback (made at build time).
#include <cstdio>
#include <fstream>

#include "app/programoptions.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: vexacompletion FILE\n", stderr);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << vexa::app::BashCompletionScript();
  out.close();
  if (!out) {
    std::fprintf(stderr, "vexacompletion: %s cannot be written\n", argv[1]);
    return 1;
  }
  return 0;
}
