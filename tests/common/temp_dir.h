#pragma once
// A temporary folder for one test, removed with everything in it at the end
// (permissions a test took away are given back first).
#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace stowline::testing {

class TempDir {
  public:
    TempDir() {
        // A name nobody has: create_directory says whether it made the folder.
        std::random_device seed;
        std::mt19937_64 random(seed());
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const auto p = std::filesystem::temp_directory_path() /
                           ("stowline-" + std::to_string(random() % 1000000000));
            std::error_code ec;
            if (std::filesystem::create_directory(p, ec)) {
                path_ = p.string();
            }
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // With the trailing "/" the program always stores.
    std::string Folder() const { return path_ + "/"; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // A sub-folder, made.
    std::string Sub(const std::string& name) const {
        const std::string p = File(name);
        std::filesystem::create_directories(p);
        return p;
    }
    // Sorted names of everything in the folder (or a sub-folder of it), each
    // followed by a space, to see that no temporary file stays.
    std::string Listing(const std::string& sub = "") const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(File(sub))) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        std::string out;
        for (const auto& n : names) {
            out += n + " ";
        }
        return out;
    }

  private:
    std::string path_;
};

}  // namespace stowline::testing
