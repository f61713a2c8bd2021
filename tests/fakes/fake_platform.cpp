#include "fakes/fake_platform.h"

#include <algorithm>
#include <cstring>

namespace ta::test_support {

namespace {

class FakeFile final : public ReadableFile {
 public:
  FakeFile(FakePlatform& platform, std::filesystem::path path) : platform_(platform), path_(std::move(path)) {}

  std::expected<std::uint64_t, SystemError> size() override {
    auto* file = find();
    if (file == nullptr) return std::unexpected(SystemError{FAKE_NOT_FOUND});
    if (file->size_error != 0) return std::unexpected(SystemError{file->size_error});
    return file->reported_size.value_or(file->content.size());
  }

  std::optional<FileIdentity> identity() override {
    auto* file = find();
    if (file == nullptr || file->inode == 0) return std::nullopt;
    return FileIdentity{1, file->inode, file->born};
  }

  std::expected<void, SystemError> seek(std::uint64_t offset) override {
    auto* file = find();
    if (file != nullptr && file->seek_error != 0) return std::unexpected(SystemError{file->seek_error});
    position_ = offset;
    return {};
  }

  std::expected<std::size_t, SystemError> read(std::span<char> buffer) override {
    auto* file = find();
    if (file == nullptr) return 0;  // deleted while open: what was open reads as ended
    ++platform_.reads;
    if (file->read_error != 0) return std::unexpected(SystemError{file->read_error});
    std::size_t got = 0;
    if (position_ < file->content.size()) {
      got = std::min({buffer.size(), file->read_limit, file->content.size() - static_cast<std::size_t>(position_)});
      std::memcpy(buffer.data(), file->content.data() + position_, got);
      position_ += got;
    }
    if (file->after_read) file->after_read(file->content);
    return got;
  }

 private:
  FakePlatform::File* find() {
    auto it = platform_.files.find(path_);
    return it == platform_.files.end() ? nullptr : &it->second;
  }

  FakePlatform& platform_;
  std::filesystem::path path_;
  std::uint64_t position_ = 0;
};

class FakeLock final : public LogLock {
 public:
  explicit FakeLock(FakePlatform& platform) : platform_(platform) { ++platform_.live_locks; }
  ~FakeLock() override { --platform_.live_locks; }
  FakeLock(const FakeLock&) = delete;
  FakeLock& operator=(const FakeLock&) = delete;

  LockState try_take() override {
    if (platform_.lock_answers.empty()) return LockState::held;
    const LockState answer = platform_.lock_answers.front();
    platform_.lock_answers.erase(platform_.lock_answers.begin());
    return answer;
  }

 private:
  FakePlatform& platform_;
};

}  // namespace

std::unique_ptr<LogLock> FakePlatform::log_lock(const std::filesystem::path& path) {
  locked_paths.push_back(path);
  return std::make_unique<FakeLock>(*this);
}

std::expected<std::unique_ptr<ReadableFile>, SystemError> FakePlatform::open_for_reading(
    const std::filesystem::path& path) {
  ++opens;
  auto it = files.find(path);
  if (it == files.end()) return std::unexpected(SystemError{FAKE_NOT_FOUND});
  if (it->second.open_error != 0) return std::unexpected(SystemError{it->second.open_error});
  return std::make_unique<FakeFile>(*this, path);
}

std::expected<FileStatus, SystemError> FakePlatform::file_status(const std::filesystem::path& path) {
  ++statuses;
  auto it = files.find(path);
  if (it == files.end()) return std::unexpected(SystemError{FAKE_NOT_FOUND});
  const File& file = it->second;
  std::optional<FileIdentity> identity;
  if (file.inode != 0 && file.identity_in_status) identity = FileIdentity{1, file.inode, file.born};
  return FileStatus{file.reported_size.value_or(file.content.size()), file.regular, identity};
}

bool FakePlatform::path_exists(const std::filesystem::path& path) {
  return files.contains(path) || folders.contains(path);
}

}  // namespace ta::test_support
