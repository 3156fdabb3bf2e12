// A folder tree made for one test in a fresh temporary directory and removed afterwards.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace morvik::test {

// The whole content of a file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TempTree {
 public:
  TempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "morvik-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    // Other users may need to look in (tests that drop privileges).
    std::filesystem::permissions(root_, std::filesystem::perms(0755));
  }
  ~TempTree() {
    std::error_code ec;
    // Give back permissions a test took away, so that everything can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(
             root_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms(0755), ec);
      }
    }
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  [[nodiscard]] const std::filesystem::path& Root() const { return root_; }
  [[nodiscard]] std::string Path(const std::string& relative) const { return (root_ / relative).string(); }

  std::string Dir(const std::string& relative) const {
    std::filesystem::create_directories(root_ / relative);
    std::filesystem::permissions(root_ / relative, std::filesystem::perms(0755));
    return Path(relative);
  }

  std::string File(const std::string& relative, const std::string& content = {}) const {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    std::filesystem::permissions(path, std::filesystem::perms(0644));
    return path.string();
  }

  // A file of `size` bytes that takes no room on disk.
  std::string SparseFile(const std::string& relative, int64_t size) const {
    const std::string path = File(relative);
    if (truncate(path.c_str(), static_cast<off_t>(size)) != 0) throw std::runtime_error("truncate failed");
    return path;
  }

  std::string Link(const std::string& relative, const std::string& target) const {
    std::filesystem::create_symlink(target, root_ / relative);
    return Path(relative);
  }

 private:
  std::filesystem::path root_;
};

}  // namespace morvik::test
