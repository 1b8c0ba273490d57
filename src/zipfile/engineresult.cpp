/*
 * Turns engine result codes into message texts by table look-up, with two wordings of its own for
 * the backup engine.
 */
#include "zipfile/engineresult.h"

#include <array>

namespace vexa::zipfile {
namespace {

// Indexed by code, so 19 entries for 0 to 18; codes 1 and 17 have no enumerator, and their
// placeholders keep later texts in place.
constexpr std::array<std::string_view, ResultCode(EngineResult::NotFound) + 1> kEngineTexts = {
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

std::string_view EngineResultText(EngineResult result) {
  return kEngineTexts[static_cast<std::size_t>(ResultCode(result))];
}

std::string_view BackupResultText(EngineResult result) {
  // The table would give an empty text here.
  if (result == EngineResult::Ok) return "No errors";
  if (result == EngineResult::NothingToDo) return "Nothing to do";
  return EngineResultText(result);
}

}  // namespace vexa::zipfile
