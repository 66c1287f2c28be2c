#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// A home folder of the test program's own. What Qt and the libraries keep per user (the file dialog's
// ~/.config/QtProject.conf, caches) goes there, never into the user's home. Header-only: the standard library
// alone.
namespace tastrel::test {

// Points HOME and the XDG configuration, cache, data and runtime folders at a fresh folder under the
// temporary folder, removed when the program ends. Call it before the application object is made.
inline void usePrivateHome() {
  static const struct Home {
    Home() {
      std::string pattern = (std::filesystem::temp_directory_path() / "tastrel-home-XXXXXX").string();
      if (!::mkdtemp(pattern.data())) return;
      path = pattern;
      ::setenv("HOME", path.c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (path + "/.config").c_str(), 1);
      ::setenv("XDG_CACHE_HOME", (path + "/.cache").c_str(), 1);
      ::setenv("XDG_DATA_HOME", (path + "/.local/share").c_str(), 1);
      // A runtime folder too (only its user may enter it): without one Qt makes /tmp/runtime-<user> and
      // leaves it behind.
      const std::string runtime = path + "/runtime";
      std::error_code failed;
      std::filesystem::create_directory(runtime, failed);
      std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, failed);
      if (!failed) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    ~Home() {
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string path;
  } home;
}

}  // namespace tastrel::test
