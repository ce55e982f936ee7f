// The web directory check that start-up runs before the server starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "app/platform/files.hpp"
#include "app/platform/places.hpp"

namespace qelvan {
namespace {

TEST(PlacesTest, MissingWebDirectoryStopsStartUp) {
  auto base = std::filesystem::temp_directory_path() / ("qelvan-places-" + std::to_string(::getpid()));
  std::filesystem::create_directories(base / "web");
  files::write_all((base / "file").string(), "x");
  EXPECT_NO_THROW(require_web_dir((base / "web").string()));
  EXPECT_THROW(require_web_dir((base / "missing").string()), std::runtime_error);
  EXPECT_THROW(require_web_dir((base / "file").string()), std::runtime_error) << "a file is no web directory";
  // Where a plain checkout without its web folder would look last.
  auto places = ResourcePlaces{(base / "nowhere").string(), std::nullopt};
  auto saved = std::filesystem::current_path();
  std::filesystem::current_path(base / "web");
  EXPECT_THROW(require_web_dir(locate_web_dir(places)), std::runtime_error);
  std::filesystem::current_path(saved);
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace qelvan
