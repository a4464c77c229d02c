// Standard input and output as an image file ("-" on the command line).
// The file layer reads and writes regular files alone (a descriptor it
// can seek, a temporary file put in place), so the bytes pass through a
// private temporary folder: standard input is read fully into a file
// there, whose format the layer sniffs from its bytes; an output is
// written there and its bytes then copied to standard output.
#pragma once

#include <string>

#include "files/image_file.hpp"

namespace velkor::cli {

// The image on standard input, read as `options` say; `format`, when
// given, receives its format. Throws FileError (velkor:fileRead when
// standard input cannot be read, or the layer's errors of the bytes), or
// Interrupted.
files::Image readStandardInput(const Interrupt& interrupt, const files::ReadOptions& options = {},
                               files::Format* format = nullptr);

// Writes `image` in `format` to standard output. Throws FileError
// (velkor:fileWrite when standard output cannot be written), or
// Interrupted.
void writeStandardOutput(const files::Image& image, files::Format format, const files::WriteOptions& options,
                         const Interrupt& interrupt);

}  // namespace velkor::cli
