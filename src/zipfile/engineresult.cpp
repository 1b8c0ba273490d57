#include "zipfile/engineresult.h"

#include <array>

namespace vexa::zipfile {
namespace {

constexpr std::array<std::string_view, kLastResultCode + 1> kEngineTexts = {
    "",
    "? 1 ?",
    "Unexpected end of zip file",
    "Zip file structure invalid",
    "Out of memory",
    "Internal logic error",
    "Entry too big to split",
    "Invalid comment format",
    "Zip file invalid or insufficient memory",
    "Interrupted",
    "Temporary file failure",
    "Input file read failure",
    "Nothing to do!",
    "Missing or empty zip file",
    "Output file write failure",
    "Could not create output file",
    "Invalid command arguments",
    "? 17 ?",
    "File not found or no read permission",
};

}  // namespace

std::string_view EngineResultText(int code) {
  if (code < 0 || code > kLastResultCode) return "";
  return kEngineTexts[static_cast<std::size_t>(code)];
}

std::string_view BackupResultText(int code) {
  if (code == kResultOk) return "No errors";
  if (code == kResultNothingToDo) return "Nothing to do";
  return EngineResultText(code);
}

}  // namespace vexa::zipfile
