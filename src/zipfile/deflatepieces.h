// Deflating one big file on several threads: its pieces (kDeflatePieceSize bytes each)
// are deflated at once and joined in order into the stream one thread writes.
#pragma once

#include "zipfile/deflate.h"

namespace vexa::zipfile {

/// DeflateFile on `threads` threads in all, the calling one (with `deflater`) included:
/// the same stream, outcome and exceptions. Any of them reads the input, one piece at a
/// time and in order; the calling thread writes the output. The others each get a
/// compressor of their own for this call. With one thread, or a file of one piece, it
/// is DeflateFile.
DeflateOutcome DeflateOnThreads(int level, DeflateInput& input, DeflateOutput& output, unsigned threads,
                                Deflater& deflater);

}  // namespace vexa::zipfile
