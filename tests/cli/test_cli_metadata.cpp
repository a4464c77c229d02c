// What a photograph carries, through the program: one command line a row,
// its output read back by programs of their own, exiftool and vipsheader
// (the test is skipped where they are missing). The inputs' metadata is
// written by exiftool: an EXIF-rotated JPEG with a camera, a date, a JFIF
// density, an ICC profile and an XMP title, and a PNG with text and a
// density.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/image_file.hpp"

namespace {

namespace vf = velkor::files;

std::string gProgram;

struct Row {
  const char* args;
  const char* output;
  // Each "Tag=value" as `exiftool -n -s3 -Tag` prints it ("Tag=" for a tag
  // that must be missing), "vips:field=prefix" as `vipsheader -f field`
  // prints it, "icc" for the input's ICC profile byte for byte, "same=FILE"
  // for the file FILE byte for byte.
  std::vector<const char*> checks;
};

// photo.jpg is 12 x 20 pixels as stored, shown turned a quarter clockwise
// (orientation 6): 20 x 12.
const Row kRows[] = {
    {"upscale photo.jpg r.jpg",
     "r.jpg",
     {"ImageWidth=24", "ImageHeight=40", "Orientation=1", "Make=Velkorcam", "DateTimeOriginal=2021:02:03 04:05:06",
      "JFIF:XResolution=300", "JFIF:ResolutionUnit=1", "XMP:Title=Bees", "icc"}},
    {"upscale photo.jpg r.png",
     "r.png",
     {"ImageWidth=24", "ImageHeight=40", "Orientation=1", "Make=Velkorcam", "DateTimeOriginal=2021:02:03 04:05:06",
      "PixelsPerUnitX=11811", "PixelUnits=1", "XMP:Title=Bees", "icc"}},
    {"upscale photo.jpg r.tif",
     "r.tif",
     {"ImageWidth=24", "ImageHeight=40", "IFD0:XResolution=300", "IFD0:ResolutionUnit=2", "XMP:Title=Bees", "icc",
      "vips:xres=11.81"}},
    {"upscale photo.jpg r.webp",
     "r.webp",
     {"ImageWidth=24", "ImageHeight=40", "Orientation=1", "Make=Velkorcam", "XMP:Title=Bees", "icc", "vips:width=24"}},
    {"upscale photo.jpg kept.jpg --keep-orientation",
     "kept.jpg",
     {"ImageWidth=40", "ImageHeight=24", "Orientation=6", "Make=Velkorcam", "icc"}},
    {"upscale photo.jpg bare.png --no-metadata",
     "bare.png",
     {"ImageWidth=24", "ImageHeight=40", "Orientation=", "Make=", "ICC_Profile:ProfileClass=", "XMP:Title="}},
    // The same format at scale 1 is a byte copy, unless the pixels turn.
    {"upscale text.png same.png --scale 1", "same.png", {"same=text.png"}},
    {"upscale photo.jpg copy.jpg --scale 1 --keep-orientation", "copy.jpg", {"same=photo.jpg"}},
    {"upscale photo.jpg turned.jpg --scale 1",
     "turned.jpg",
     {"ImageWidth=12", "ImageHeight=20", "Orientation=1", "Make=Velkorcam", "icc"}},
    {"upscale photo.jpg shown.png --scale 1",
     "shown.png",
     {"ImageWidth=12", "ImageHeight=20", "Orientation=1", "Make=Velkorcam", "icc"}},
    {"upscale text.png t.png", "t.png", {"PNG:Title=Meadow", "PNG:Author=Velkor", "PixelsPerUnitX=11811"}},
    {"upscale text.png t.tif",
     "t.tif",
     {"IFD0:DocumentName=Meadow", "IFD0:Artist=Velkor", "IFD0:XResolution=118.1100006", "IFD0:ResolutionUnit=3"}},
    {"upscale text.png t.jpg", "t.jpg", {"JFIF:XResolution=118", "JFIF:ResolutionUnit=2"}},
    {"upscale deep.png deep.jpg", "deep.jpg", {"ImageWidth=22", "ImageHeight=18", "BitsPerSample=8"}},
    {"upscale text.png t.webp --quality 100", "t.webp", {"vips:width=20", "vips:height=24"}},
};

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// What a shell command prints on its standard output, and its status.
std::string output(const std::string& command, int* status = nullptr) {
  std::string text;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
  const int raw = ::pclose(p);
  if (status != nullptr) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

vf::Image pattern(std::int64_t rows, std::int64_t cols, int channels, int bits) {
  vf::Image image = vf::makeImage(rows, cols, channels, bits);
  for (std::int64_t i = 0; i < image.values(); ++i) {
    const auto v = static_cast<unsigned>(i * 37 + (i / rows) * 11);
    if (bits == 8)
      image.data8()[i] = static_cast<std::uint8_t>(v);
    else
      image.data16()[i] = static_cast<std::uint16_t>(v * 263);
  }
  return image;
}

// An RGB display profile's header and one tag, as test_image_files makes.
std::string iccProfile() {
  std::string p(300, '\0');
  for (std::size_t k = 164; k < p.size(); ++k) p[k] = static_cast<char>(k * 2654435761u >> 13);
  const auto u32 = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) p[at + k] = static_cast<char>(v >> (24 - 8 * k));
  };
  u32(0, 300);
  u32(8, 0x02100000);
  p.replace(12, 4, "mntr");
  p.replace(16, 4, "RGB ");
  p.replace(20, 4, "XYZ ");
  p.replace(36, 4, "acsp");
  u32(68, 0x0000f6d6);
  u32(72, 0x00010000);
  u32(76, 0x0000d32d);
  u32(128, 1);
  p.replace(132, 4, "wtpt");
  u32(136, 144);
  u32(140, 20);
  p.replace(144, 4, "XYZ ");
  u32(152, 0x0000f6d6);
  u32(156, 0x00010000);
  u32(160, 0x0000d32d);
  return p;
}

TEST(CliMetadata, EachCommandLine) {
  if (!have("exiftool") || !have("vipsheader")) GTEST_SKIP() << "exiftool or vipsheader is missing";
  char dir[] = "/tmp/velkor-meta-cli-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string root = dir;
  const vf::WriteOptions w;
  ASSERT_EQ(vf::writeImageFile(root + "/photo.jpg", pattern(12, 20, 3, 8), vf::Format::kJpeg, w),
            vf::WriteOutcome::kWritten);
  ASSERT_EQ(vf::writeImageFile(root + "/text.png", pattern(12, 10, 3, 8), vf::Format::kPng, w),
            vf::WriteOutcome::kWritten);
  ASSERT_EQ(vf::writeImageFile(root + "/deep.png", pattern(9, 11, 3, 16), vf::Format::kPng, w),
            vf::WriteOutcome::kWritten);
  std::ofstream(root + "/profile.icc", std::ios::binary) << iccProfile();
  int status = 0;
  output("cd " + root +
             " && exiftool -q -overwrite_original -Orientation#=6 -Make=Velkorcam -DateTimeOriginal='2021:02:03 "
             "04:05:06' -JFIF:XResolution=300 -JFIF:YResolution=300 -JFIF:ResolutionUnit=inches "
             "'-ICC_Profile<=profile.icc' -XMP-dc:Title=Bees photo.jpg",
         &status);
  ASSERT_EQ(status, 0);
  output("cd " + root +
             " && exiftool -q -overwrite_original -PNG:Title=Meadow -PNG:Author=Velkor -PNG:PixelsPerUnitX=11811 "
             "-PNG:PixelsPerUnitY=11811 -PNG:PixelUnits=meters text.png",
         &status);
  ASSERT_EQ(status, 0);
  const std::string profile = iccProfile();

  for (const Row& row : kRows) {
    SCOPED_TRACE(row.args);
    const std::string printed =
        output("cd " + root + " && \"" + gProgram + "\" " + row.args + " --quiet 2>&1", &status);
    EXPECT_EQ(status, 0) << printed;
    const std::string out = root + "/" + row.output;
    for (const char* check : row.checks) {
      SCOPED_TRACE(check);
      const std::string c = check;
      const std::size_t eq = c.find('=');
      if (c == "icc") {
        output("exiftool -b -ICC_Profile '" + out + "' > '" + root + "/got.icc'");
        EXPECT_EQ(readFile(root + "/got.icc"), profile);
      } else if (c.rfind("same=", 0) == 0) {
        EXPECT_EQ(readFile(out), readFile(root + "/" + c.substr(5)));
      } else if (c.rfind("vips:", 0) == 0) {
        const std::string got = output("vipsheader -f " + c.substr(5, eq - 5) + " '" + out + "'");
        EXPECT_EQ(got.rfind(c.substr(eq + 1), 0), 0u) << got;
      } else {
        EXPECT_EQ(output("exiftool -n -s3 '-" + c.substr(0, eq) + "' '" + out + "'"), c.substr(eq + 1));
      }
    }
  }
  std::system(("rm -rf " + root).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: test_cli_metadata PROGRAM\n");
    return 2;
  }
  gProgram = argv[1];
  return RUN_ALL_TESTS();
}
