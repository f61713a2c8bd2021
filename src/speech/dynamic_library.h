// A screen reader library loaded at run time by its file name.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ta {

struct LibraryError {
  enum class Step { load, resolve, bad_name };
  Step step;
  // The Windows error code (GetLastError), absent when it was 0.
  std::optional<std::int64_t> code;
  // What the POSIX loader said (dlerror), empty on Windows.
  std::string message;
};

class DynamicLibrary {
 public:
  // Loads a library by bare file name ("Tolk.dll") through the system's search, the
  // executable's own folder first.
  [[nodiscard]] static std::expected<DynamicLibrary, LibraryError> load(std::string_view file_name);

  // The address of an exported function. The address is valid while this library lives.
  [[nodiscard]] std::expected<void*, LibraryError> resolve(std::string_view name) const;

  template <class Function>
  [[nodiscard]] std::expected<Function*, LibraryError> resolve_function(std::string_view name) const {
    auto address = resolve(name);
    if (!address) return std::unexpected(address.error());
    return reinterpret_cast<Function*>(*address);
  }

  DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary() { release(); }

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void release() noexcept;
  void* handle_;
};

}  // namespace ta
