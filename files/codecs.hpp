// The readers and writers of each format, which image.cpp picks from.
#pragma once

#include <string>

#include "cli/image.hpp"

namespace velkor::cli {

Image readPng(const std::string& path);
Image readJpeg(const std::string& path);
Image readTiff(const std::string& path);

void writePng(const std::string& path, const Image& image);
void writeJpeg(const std::string& path, const Image& image, int quality);
void writeTiff(const std::string& path, const Image& image);

}  // namespace velkor::cli
