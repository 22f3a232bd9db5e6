#pragma once
// A temporary folder for one test, removed with everything in it at the end
// (permissions a test took away, from the folder or anything in it, are given
// back first: Windows deletes no read-only file).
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
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        // A folder is given back its rights before the walk goes into it; a
        // link is not followed (its target lies anywhere).
        for (auto it = fs::recursive_directory_iterator(
                 path_, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code ignored;
            if (!it->is_symlink(ignored)) {
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
            }
        }
        fs::remove_all(path_, ec);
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
