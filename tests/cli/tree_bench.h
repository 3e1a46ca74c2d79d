// What the tests of vq2's many-file commands share: an image made by vq2
// mkfs in a temporary folder, host trees written and read back as maps,
// the volume's tree read the same way, and vq2 run with bytes on its
// standard input.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "volume_invariants.h"
#include "vq2/text.h"
#include "vq2_run.h"

namespace vq2::test {

// A tree of files by their paths relative to its top ("a", "sub/b"); a
// folder or directory is an entry with no bytes and `folder` set.
struct TreeFile {
  bool folder = false;
  std::vector<uint8_t> bytes;
  friend bool operator==(const TreeFile&, const TreeFile&) = default;
};
using FileTree = std::map<std::string, TreeFile>;

inline void PrintTo(const TreeFile& file, std::ostream* out) {
  if (file.folder) {
    *out << "folder";
  } else {
    *out << file.bytes.size() << " bytes";
  }
}

// Bytes that differ from file to file.
inline std::vector<uint8_t> Bytes(std::size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>((i * 131 + i / 512 * 7 + seed) % 256);
  }
  return bytes;
}

inline void WriteTree(const std::filesystem::path& top, const FileTree& tree) {
  std::filesystem::create_directories(top);
  for (const auto& [path, file] : tree) {
    if (file.folder) {
      std::filesystem::create_directories(top / path);
    } else {
      std::filesystem::create_directories((top / path).parent_path());
      WriteFileBytes(top / path, file.bytes);
    }
  }
}

inline FileTree ReadHostTree(const std::filesystem::path& top) {
  FileTree tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
    std::string path = entry.path().lexically_relative(top).string();
    if (entry.is_directory()) {
      tree[path] = {true, {}};
    } else {
      tree[path] = {false, ReadFileBytes(entry.path())};
    }
  }
  return tree;
}

// The volume's members below the directory at `top` ("/", "/DOCS"), by
// their paths relative to it in UTF-8.
inline FileTree ReadVolumeTree(const std::filesystem::path& image,
                               const std::string& top) {
  const std::string prefix = top == "/" ? "/" : top + "/";
  FileTree tree;
  for (const auto& [path, entry] : ReadTree(ReadFileBytes(image))) {
    if (!path.starts_with(prefix) || path.size() == prefix.size()) continue;
    tree[VolumeToUtf8(path.substr(prefix.size()))] = {entry.directory,
                                                      entry.bytes};
  }
  return tree;
}

// vq2 with args, reading input as its standard input, under a fresh
// FixedServices.
inline Vq2Result Vq2WithInput(const std::vector<std::string>& args,
                              const std::string& input) {
  FixedServices fixed;
  return Vq2WithInput(args, input, fixed.services());
}

// A fresh image made by vq2 mkfs in a temporary folder.
class TreeBench : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Succeeded(Vq2({"mkfs", image_}))); }

  std::string Path(const std::string& name) const {
    return (dir_ / name).string();
  }
  std::vector<uint8_t> Image() const { return ReadFileBytes(image_); }

  // Runs a command that must succeed and print nothing.
  void Ok(const std::vector<std::string>& args) {
    EXPECT_TRUE(Succeeded(Vq2(args))) << args[0] << " " << args.back();
  }

  // A refusal: exit 1, nothing on standard output, exactly these lines
  // after "vq2: IMAGE: " on standard error, and the image as it was.
  void ExpectRefused(const std::vector<std::string>& args,
                     const std::vector<std::string>& says) {
    const std::vector<uint8_t> before = Image();
    std::string err;
    for (const std::string& line : says) {
      if (!err.empty()) err += "\n";
      err += "vq2: " + image_ + ": " + line;
    }
    EXPECT_TRUE(Failed(Vq2(args), 1, err)) << args[0] << " " << args.back();
    EXPECT_TRUE(BytesEqual(Image(), before)) << args[0] << " " << args.back();
  }

  TempDir dir_;
  const std::string image_ = (dir_ / "t.img").string();
};

}  // namespace vq2::test
