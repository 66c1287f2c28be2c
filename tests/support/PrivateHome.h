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
// On Windows the per-user places are the system's (the registry, the profile folders), which a test run under
// wine finds in the build's own wine prefix: nothing to do there.
inline void usePrivateHome() {
#if !defined(_WIN32)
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
#endif
}

// Sets an environment variable for the program and what it starts; with `overwrite` false, a variable that is
// set already keeps its value.
inline void setEnvironment(const char* name, const char* value, bool overwrite = true) {
  if (!overwrite && std::getenv(name)) return;
#if defined(_WIN32)
  ::_putenv_s(name, value);
#else
  ::setenv(name, value, 1);
#endif
}

}  // namespace tastrel::test
